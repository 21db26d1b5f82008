/*
 * Fetches one page over HTTPS with libcurl and cuts the answer out of it. FetchWebPage builds the
 * address, runs a blocking transfer on the calling thread and sorts the outcome into one status;
 * BuildWebUrl and ExtractWebBody do the text work at either end. A tTransfer on the stack links
 * libcurl's callbacks to the call: the write callback fills its reply, the progress callback reads
 * the caller's abandon flag.
 */
#include "app/WebPage.h"

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

namespace {

constexpr std::string_view kHttps = "https://";

// libcurl's global state is set up once, before the first handle, on
// whichever thread gets there first.
void InitCurlOnce()
{
    // The initialiser of a local static runs once even when several threads arrive together; the
    // others wait for it.
    static const bool bInit = [] {
        curl_global_init(CURL_GLOBAL_DEFAULT);
        return true;
    }();
    (void)bInit;
}

struct tCurlDeleter {
    void operator()(CURL* p) const { curl_easy_cleanup(p); }
};
using tCurlPtr = std::unique_ptr<CURL, tCurlDeleter>;

struct tTransfer {
    std::string strReply;
    const std::atomic<bool>* pAbandon = nullptr;
};

// Returning fewer bytes than were received makes libcurl fail the transfer, so the full count goes
// back even when bytes are dropped. With 10000 bytes held and 1000 arriving, min(1000, 10255 -
// 10000) keeps 255.
size_t WriteReply(char* pData, size_t nSize, size_t nCount, void* pUser)
{
    auto* pTransfer = static_cast<tTransfer*>(pUser);
    const size_t nBytes = nSize * nCount;
    // Keep the first kWebReplyCap bytes; read and drop the rest, so that the
    // whole reply is received and the status stands.
    if (pTransfer->strReply.size() < kWebReplyCap)
        pTransfer->strReply.append(pData, std::min(nBytes, kWebReplyCap - pTransfer->strReply.size()));
    return nBytes;
}

// libcurl calls this throughout the transfer, about once a second when nothing moves; a non-zero
// result ends it with CURLE_ABORTED_BY_CALLBACK, which FetchWebPage reports as Abandoned.
int TransferProgress(void* pUser, curl_off_t, curl_off_t, curl_off_t, curl_off_t)
{
    const auto* pTransfer = static_cast<const tTransfer*>(pUser);
    return pTransfer->pAbandon && pTransfer->pAbandon->load() ? 1 : 0;
}

std::string Escaped(CURL* pCurl, const std::string& str)
{
    char* p = curl_easy_escape(pCurl, str.c_str(), static_cast<int>(str.size()));
    if (!p)
        return {};
    // The buffer comes from libcurl's allocator, so it is copied and given back with curl_free.
    std::string strOut(p);
    curl_free(p);
    return strOut;
}

}  // namespace

std::string BuildWebUrl(std::string_view strServer, std::string_view strPath, const tWebQuery& query)
{
    if (strServer.empty())
        return {};
    std::string strUrl;
    if (strServer.find("://") != std::string_view::npos) {
        // Compare the scheme without regard to case; only https is spoken.
        if (strServer.size() < kHttps.size())
            return {};
        for (size_t i = 0; i < kHttps.size(); ++i)
            if (std::tolower(static_cast<unsigned char>(strServer[i])) != kHttps[i])
                return {};
        strUrl = kHttps;
        strUrl += strServer.substr(kHttps.size());
    } else {
        strUrl = std::string(kHttps) + std::string(strServer);
    }
    while (!strUrl.empty() && strUrl.back() == '/')
        strUrl.pop_back();
    strUrl += '/';
    strUrl += strPath;

    InitCurlOnce();
    tCurlPtr pCurl(curl_easy_init());
    char chSep = '?';
    // Keys and values are escaped, the path is not. The pairs (pref, 2) and (a, "b c") give
    // "?pref=2&a=b%20c".
    for (const auto& [strKey, strValue] : query) {
        strUrl += chSep;
        strUrl += pCurl ? Escaped(pCurl.get(), strKey) : std::string();
        strUrl += '=';
        strUrl += pCurl ? Escaped(pCurl.get(), strValue) : std::string();
        chSep = '&';
    }
    return strUrl;
}

bool ExtractWebBody(std::string_view strReply, std::string& strBody)
{
    strReply = strReply.substr(0, kWebReplyCap);
    const size_t nOpen = strReply.find("<BODY>");
    // A mark at position 0 counts as missing. For "x<BODY>2</BODY>" nOpen is 1, nStart 7 and
    // nClose 8, which gives "2". strBody is written only on success.
    if (nOpen == std::string_view::npos || nOpen == 0)
        return false;
    const size_t nStart = nOpen + 6;
    const size_t nClose = strReply.find("</BODY>", nStart);
    if (nClose == std::string_view::npos)
        return false;
    strBody.assign(strReply.substr(nStart, nClose - nStart));
    return true;
}

tWebReply FetchWebPage(const tWebOptions& options, std::string_view strPath, const tWebQuery& query,
                       const std::atomic<bool>* pAbandon)
{
    tWebReply reply;
    if (options.strServer.empty()) {
        reply.status = tWebStatus::NoServer;
        return reply;
    }
    const std::string strUrl = BuildWebUrl(options.strServer, strPath, query);
    if (strUrl.empty()) {
        reply.status = tWebStatus::Refused;
        reply.strError = "only https addresses are used";
        return reply;
    }

    InitCurlOnce();
    tCurlPtr pCurl(curl_easy_init());
    if (!pCurl) {
        reply.strError = "no transfer handle";
        return reply;
    }
    CURL* c = pCurl.get();
    tTransfer transfer;
    transfer.pAbandon = pAbandon;
    // Starts empty, so that a failure for which libcurl writes no text falls back to
    // curl_easy_strerror.
    char szError[CURL_ERROR_SIZE] = {};

    curl_easy_setopt(c, CURLOPT_URL, strUrl.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, szError);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 5L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!options.strCAFile.empty())
        curl_easy_setopt(c, CURLOPT_CAINFO, options.strCAFile.c_str());
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.connectTimeout.count()));
    curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(options.totalTimeout.count()));
    // Keeps libcurl from using signals for its time-outs, which do not suit a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_USERAGENT, "QuenMark/1.0.10");
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, WriteReply);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &transfer);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, TransferProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &transfer);
    // Progress calls are off by default; without this line TransferProgress would not run and the
    // abandon flag would have no effect.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    struct curl_slist* pHeaders = curl_slist_append(nullptr, "Accept: text/*");
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, pHeaders);

    const CURLcode code = curl_easy_perform(c);
    // libcurl keeps only a pointer to the header list, so it is freed after the transfer, not
    // before.
    curl_slist_free_all(pHeaders);
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &reply.nHttpCode);

    // The transfer's result is judged before the HTTP status: a reply can begin with status 200
    // and still break off halfway.
    if (code != CURLE_OK) {
        reply.strError = szError[0] ? szError : curl_easy_strerror(code);
        if (code == CURLE_ABORTED_BY_CALLBACK)
            reply.status = tWebStatus::Abandoned;
        else if (code == CURLE_UNSUPPORTED_PROTOCOL)
            reply.status = tWebStatus::Refused;
        else
            reply.status = tWebStatus::Failed;
        return reply;
    }
    if (reply.nHttpCode < 200 || reply.nHttpCode > 299) {
        reply.status = tWebStatus::HttpError;
        reply.strError = "HTTP status " + std::to_string(reply.nHttpCode);
        return reply;
    }
    if (!ExtractWebBody(transfer.strReply, reply.strAnswer)) {
        reply.status = tWebStatus::NoBody;
        reply.strError = "the reply holds no body";
        return reply;
    }
    reply.status = tWebStatus::Ok;
    return reply;
}
