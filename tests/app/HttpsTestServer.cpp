/*
 * Runs a small HTTPS server on the loopback address and makes the certificates for it with the
 * openssl tool. The constructor loads a certificate, opens the listening socket and only then
 * starts the thread, which handles one connection after another: handshake, request head, target
 * recorded, handler asked, reply written. The destructor reaches that thread through the stop flag
 * alone, and the list of targets is shared with callers under a mutex.
 */
#include "tests/app/HttpsTestServer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <memory>
#include <cstdlib>
#include <fstream>
#include <stdexcept>

namespace {

bool Run(const std::string& strCommand)
{
    // Only exit status 0 counts as success. The tool's output is discarded, so a failed command
    // shows up only as false here.
    return std::system((strCommand + " >/dev/null 2>&1").c_str()) == 0;
}

// The steps build on each other: ext.cnf and the authority's key and certificate must exist before
// the server's request can be signed. The first command that fails ends the chain and leaves bOk
// false while the paths are already set, so a caller has to look at bOk before using the files.
tTestCertificates* MakeCertificates()
{
    auto* p = new tTestCertificates;
    const std::string d = p->dir.Path().string();
    p->strCA = d + "/ca.pem";
    p->strCert = d + "/server.pem";
    p->strKey = d + "/server.key";
    p->strSelfCert = d + "/self.pem";
    p->strSelfKey = d + "/self.key";
    std::ofstream(d + "/ext.cnf") << "subjectAltName=IP:127.0.0.1\n";
    // -nodes leaves the private keys unencrypted, so loading them needs no passphrase.
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    p->bOk = Run("openssl req -x509" + ec + " -keyout " + d + "/ca.key -out " + p->strCA +
                 " -days 2 -subj /CN=QuenMark-Test-CA") &&
             Run("openssl req" + ec + " -keyout " + p->strKey + " -out " + d + "/server.csr -subj /CN=127.0.0.1") &&
             Run("openssl x509 -req -in " + d + "/server.csr -CA " + p->strCA + " -CAkey " + d +
                 "/ca.key -CAcreateserial -out " + p->strCert + " -days 2 -extfile " + d + "/ext.cnf") &&
             Run("openssl req -x509" + ec + " -keyout " + p->strSelfKey + " -out " + p->strSelfCert +
                 " -days 2 -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1");
    return p;
}

}  // namespace

const tTestCertificates& TestCertificates()
{
    // Kept for the whole program; its folder goes with the process's exit.
    static const std::unique_ptr<tTestCertificates> pCerts(MakeCertificates());
    return *pCerts;
}

std::string HttpReply(int nStatus, const std::string& strBody, const std::string& strExtraHeaders)
{
    // The last \r\n before the body ends the headers, so each line in strExtraHeaders must bring
    // its own \r\n. Content-Length counts bytes: the body "hi" gives 2.
    return "HTTP/1.1 " + std::to_string(nStatus) +
           " Status\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(strBody.size()) +
           "\r\nConnection: close\r\n" + strExtraHeaders + "\r\n" + strBody;
}

CHttpsTestServer::CHttpsTestServer(const std::string& strCertFile, const std::string& strKeyFile, tHandler handler)
    : m_handler(std::move(handler))
{
    // A client that hangs up early must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
    SSL_CTX* pContext = SSL_CTX_new(TLS_server_method());
    if (!pContext || SSL_CTX_use_certificate_chain_file(pContext, strCertFile.c_str()) != 1 ||
        SSL_CTX_use_PrivateKey_file(pContext, strKeyFile.c_str(), SSL_FILETYPE_PEM) != 1)
        throw std::runtime_error("test server: cannot load the certificate");
    m_pContext = pContext;

    m_nListen = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system pick a free port; getsockname below reads back which one it chose.
    addr.sin_port = 0;
    socklen_t nLen = sizeof addr;
    if (m_nListen < 0 || bind(m_nListen, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        listen(m_nListen, 8) != 0 || getsockname(m_nListen, reinterpret_cast<sockaddr*>(&addr), &nLen) != 0)
        throw std::runtime_error("test server: cannot listen");
    m_nPort = ntohs(addr.sin_port);
    // The thread uses the context, the socket and the handler at once, so it starts last.
    m_thread = std::thread([this] { Run(); });
}

CHttpsTestServer::~CHttpsTestServer()
{
    // The flag comes before the join because it ends both the accept loop and a stalled reply. The
    // socket and the context are released after the join, as the thread may use them until then.
    m_bStop = true;
    m_thread.join();
    close(m_nListen);
    SSL_CTX_free(static_cast<SSL_CTX*>(m_pContext));
}

std::vector<std::string> CHttpsTestServer::Targets() const
{
    std::lock_guard lock(m_mutex);
    return m_targets;
}

void CHttpsTestServer::Run()
{
    while (!m_bStop) {
        pollfd fd{m_nListen, POLLIN, 0};
        // The 20 ms timeout brings the loop back to m_bStop when no client connects.
        if (poll(&fd, 1, 20) <= 0)
            continue;
        const int nSocket = accept(m_nListen, nullptr, nullptr);
        if (nSocket < 0)
            continue;
        Serve(nSocket);
        close(nSocket);
    }
}

void CHttpsTestServer::Serve(int nSocket)
{
    // A client that never speaks must not hold the server.
    timeval tv{5, 0};
    setsockopt(nSocket, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    SSL* pSsl = SSL_new(static_cast<SSL_CTX*>(m_pContext));
    // The SSL object does not take over the socket: SSL_free leaves it open and Run closes it.
    SSL_set_fd(pSsl, nSocket);
    if (SSL_accept(pSsl) != 1) {
        SSL_free(pSsl);
        ERR_clear_error();
        return;
    }
    std::string strRequest;
    char buf[4096];
    // The whole text is searched after each read, so a blank line split over two reads is still
    // found.
    while (strRequest.find("\r\n\r\n") == std::string::npos) {
        const int n = SSL_read(pSsl, buf, sizeof buf);
        if (n <= 0)
            break;
        strRequest.append(buf, static_cast<size_t>(n));
    }
    // A client that checks the certificate after the handshake may hang up
    // without a request: nothing was asked.
    if (strRequest.empty()) {
        SSL_free(pSsl);
        ERR_clear_error();
        return;
    }
    // "GET /target HTTP/1.1"
    std::string strTarget;
    const size_t nFirst = strRequest.find(' ');
    // Without a first blank the second search is skipped, since npos + 1 would wrap to 0. For "GET
    // /a HTTP/1.1" the blanks are at 3 and 6, which gives "/a".
    const size_t nSecond = nFirst == std::string::npos ? nFirst : strRequest.find(' ', nFirst + 1);
    if (nSecond != std::string::npos)
        strTarget = strRequest.substr(nFirst + 1, nSecond - nFirst - 1);
    {
        // The target is recorded before the handler runs, so a client that has its reply also
        // finds its target in Targets(). The lock ends before the handler is called, which may
        // therefore call Targets() itself.
        std::lock_guard lock(m_mutex);
        m_targets.push_back(strTarget);
    }
    const std::string strReply = m_handler(strTarget);
    if (strReply.empty()) {
        // Stall: say nothing until the server stops.
        while (!m_bStop)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
    } else {
        size_t nSent = 0;
        while (nSent < strReply.size()) {
            const int n = SSL_write(pSsl, strReply.data() + nSent, static_cast<int>(strReply.size() - nSent));
            if (n <= 0)
                break;
            nSent += static_cast<size_t>(n);
        }
        SSL_shutdown(pSsl);
    }
    SSL_free(pSsl);
    ERR_clear_error();
}
