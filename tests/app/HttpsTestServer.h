#pragma once

#include "tests/support/TempDir.h"

#include <atomic>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

// Certificates made at test time with the openssl tool: an authority, a
// server certificate for 127.0.0.1 signed by it, and a self-signed one.
struct tTestCertificates {
    CTempDir dir;
    std::string strCA;            // the authority's certificate (PEM)
    std::string strCert, strKey;  // signed by the authority
    std::string strSelfCert, strSelfKey;
    bool bOk = false;
};
// Made once per test program (the files live until it ends).
const tTestCertificates& TestCertificates();

// A small HTTPS server on 127.0.0.1 (a port of its own), serving one
// connection at a time on a thread of its own. The handler gets the
// request's target ("/order/x.php?a=1") and gives the raw reply bytes; an
// empty reply stalls the connection until the server stops.
class CHttpsTestServer {
public:
    using tHandler = std::function<std::string(const std::string& strTarget)>;

    CHttpsTestServer(const std::string& strCertFile, const std::string& strKeyFile, tHandler handler);
    ~CHttpsTestServer();
    CHttpsTestServer(const CHttpsTestServer&) = delete;
    CHttpsTestServer& operator=(const CHttpsTestServer&) = delete;

    int Port() const { return m_nPort; }
    std::string Address() const { return "https://127.0.0.1:" + std::to_string(m_nPort); }
    // The targets requested so far.
    std::vector<std::string> Targets() const;

private:
    void Run();
    void Serve(int nSocket);

    tHandler m_handler;
    void* m_pContext = nullptr;  // SSL_CTX
    int m_nListen = -1;
    int m_nPort = 0;
    std::atomic<bool> m_bStop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_targets;
    std::thread m_thread;
};

// A reply with a status line, the usual headers and a body.
std::string HttpReply(int nStatus, const std::string& strBody, const std::string& strExtraHeaders = {});
