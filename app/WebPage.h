#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// One HTTPS GET request to the update server and the text between "<BODY>"
// and "</BODY>" of its reply. Only HTTPS is spoken, also across redirects;
// the peer's certificate and host name are always verified (against the
// system's authorities, or a given authority file); there is no fallback to
// an unverified connection.

struct tWebOptions {
    // "https://host[:port][/folder]" or a bare host name; empty: no server.
    std::string strServer;
    // A file of trusted authorities in PEM form; empty: the system's.
    std::string strCAFile;
    std::chrono::milliseconds connectTimeout{10000};
    std::chrono::milliseconds totalTimeout{20000};
};

enum class tWebStatus {
    Ok,
    NoServer,   // no server address is set
    Refused,    // not an HTTPS address, or a redirect away from HTTPS
    Failed,     // connection, certificate, time-out or transfer failure
    HttpError,  // a status outside 200 .. 299
    NoBody,     // the reply holds no "<BODY>" ... "</BODY>"
    Abandoned,  // the owner gave the request up
};

struct tWebReply {
    tWebStatus status = tWebStatus::Failed;
    std::string strAnswer;  // the text between the body marks
    long nHttpCode = 0;
    std::string strError;  // what went wrong, for logs and tests
    bool Ok() const { return status == tWebStatus::Ok; }
};

using tWebQuery = std::vector<std::pair<std::string, std::string>>;

// Only this much of a reply is looked at; the rest is read and dropped.
inline constexpr std::size_t kWebReplyCap = 10255;

// The address of a request: the server (https:// added to a bare host),
// '/', the path and the query with its values escaped. Empty when the
// server is empty or names another scheme than https.
std::string BuildWebUrl(std::string_view strServer, std::string_view strPath, const tWebQuery& query);

// The text between the first "<BODY>" (found above position 0) and the first
// "</BODY>" after it, looked for in the first kWebReplyCap bytes only; false
// when either is missing.
bool ExtractWebBody(std::string_view strReply, std::string& strBody);

// Runs one request on the calling thread. pAbandon, when given, ends the
// transfer soon after it becomes true.
tWebReply FetchWebPage(const tWebOptions& options, std::string_view strPath, const tWebQuery& query,
                       const std::atomic<bool>* pAbandon = nullptr);
