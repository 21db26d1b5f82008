/*
 * Keeps one instance per user and HOME by means of a lock file with a Unix socket beside it. Claim
 * takes the lock and starts listening, or, when another instance holds the lock, passes the raise
 * request on through Send. The first instance then has to call PollRaise from time to time, since
 * nothing here waits for requests in the background. Both sides work out the socket path from the
 * environment, so they meet only when XDG_RUNTIME_DIR and HOME lead them to the same place.
 */
#include "app/ui/InstanceLink.h"

#include <wx/defs.h>
#include <wx/snglinst.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr char kRaise[] = "raise";

bool FillAddress(const std::filesystem::path& path, sockaddr_un& addr)
{
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    const std::string strPath = path.string();
    // The ending zero byte must fit too: with the 108 bytes Linux gives sun_path, the longest path
    // accepted has 107.
    if (strPath.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, strPath.c_str(), strPath.size() + 1);
    return true;
}

// The folder exists, is a folder and belongs to this user alone.
bool PrivateFolder(const char* pszDir)
{
    // The mask 077 refuses any right of group or others: mode 0700 passes, 0750 does not.
    struct stat st {};
    return pszDir != nullptr && pszDir[0] == '/' && ::stat(pszDir, &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::getuid() && (st.st_mode & 077) == 0;
}

}  // namespace

CInstanceLink::CInstanceLink() = default;

CInstanceLink::~CInstanceLink()
{
    // The descriptor is set only after bind and listen succeeded, so an instance that never
    // listened does not remove the socket of another.
    if (m_nListen >= 0) {
        ::close(m_nListen);
        ::unlink(m_SocketPath.c_str());
    }
}

std::filesystem::path CInstanceLink::Folder()
{
    if (const char* pszRuntime = std::getenv("XDG_RUNTIME_DIR"); PrivateFolder(pszRuntime))
        return pszRuntime;
    if (const char* pszHome = std::getenv("HOME"); pszHome != nullptr && pszHome[0] == '/')
        return pszHome;
    return std::filesystem::temp_directory_path();
}

std::string CInstanceLink::BaseName()
{
    // FNV-1a of HOME: stable from build to build.
    const char* pszHome = std::getenv("HOME");
    std::uint64_t nHash = 1469598103934665603ULL;
    for (const char* p = pszHome ? pszHome : ""; *p != '\0'; ++p) {
        // The cast keeps a byte above 127 from being sign-extended into the upper bits of the
        // hash.
        nHash ^= static_cast<unsigned char>(*p);
        nHash *= 1099511628211ULL;
    }
    char szName[64];
    // Even a ten-digit user id makes a name of only 36 characters, which fits the buffer.
    std::snprintf(szName, sizeof szName, "quenmark-%u-%016llx", static_cast<unsigned>(::getuid()),
                  static_cast<unsigned long long>(nHash));
    return szName;
}

bool CInstanceLink::Send(const std::string& strRequest)
{
    sockaddr_un addr;
    if (!FillAddress(SocketPath(), addr))
        return false;
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool bSent = false;
    // MSG_NOSIGNAL makes a vanished peer a failed send instead of a SIGPIPE that would end the
    // program. No reply is awaited.
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0)
        bSent =
            ::send(fd, strRequest.data(), strRequest.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(strRequest.size());
    ::close(fd);
    return bSent;
}

// False comes back only when another instance holds the lock. When the socket cannot be set up the
// program still runs, m_nListen stays -1 and PollRaise answers false.
bool CInstanceLink::Claim()
{
    const std::filesystem::path folder = Folder();
    m_pChecker = std::make_unique<wxSingleInstanceChecker>();
    if (!m_pChecker->Create(BaseName() + ".lock", folder.string()))
        return true;  // no lock to be had: run on without the link
    if (m_pChecker->IsAnotherRunning()) {
        Send(kRaise);
        return false;
    }
    // The lock is ours, so a socket left there is stale.
    m_SocketPath = folder / (BaseName() + ".sock");
    sockaddr_un addr;
    if (!FillAddress(m_SocketPath, addr))
        return true;
    ::unlink(m_SocketPath.c_str());
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return true;
    // Only this user may connect: the socket is made 0600 from the start.
    const mode_t nOldMask = ::umask(077);
    // The mask belongs to the whole process, so it is narrowed only around bind, which creates the
    // socket file.
    const bool bBound = ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    ::umask(nOldMask);
    if (!bBound || ::listen(fd, 4) != 0) {
        ::close(fd);
        return true;
    }
    m_nListen = fd;
    return true;
}

bool CInstanceLink::PollRaise()
{
    bool bRaise = false;
    if (m_nListen < 0)
        return false;
    for (;;) {
        // The listening socket is non-blocking, so accept4 fails when no connection is waiting,
        // and that ends the loop.
        const int fd = ::accept4(m_nListen, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            break;
        ucred cred{};
        socklen_t nLen = sizeof cred;
        const bool bSameUser = ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &nLen) == 0 && cred.uid == ::getuid();
        char buf[16] = {};
        std::size_t nHave = 0;
        // A short wait for the request; a peer that sends nothing is dropped.
        pollfd pfd{fd, POLLIN, 0};
        // A stream may deliver the request in pieces: "ra" and "ise" are joined until the peer
        // closes, 15 bytes are in or 200 ms pass without data.
        while (bSameUser && nHave < sizeof buf - 1 && ::poll(&pfd, 1, 200) > 0) {
            const ssize_t n = ::recv(fd, buf + nHave, sizeof buf - 1 - nHave, MSG_DONTWAIT);
            if (n <= 0)
                break;
            nHave += static_cast<std::size_t>(n);
        }
        ::close(fd);
        std::string strRequest(buf, nHave);
        while (!strRequest.empty() && (strRequest.back() == '\n' || strRequest.back() == '\r'))
            strRequest.pop_back();
        // The loop goes on after a match, so several waiting requests are used up and give one
        // raise.
        if (bSameUser && strRequest == kRaise)
            bRaise = true;
    }
    return bRaise;
}
