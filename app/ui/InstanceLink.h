#pragma once

#include <filesystem>
#include <memory>
#include <string>

class wxSingleInstanceChecker;

// One running program per user and settings folder. The first instance
// holds a lock and listens on a socket that only its user can reach; a
// later one finds the lock, sends "raise" on the socket (the first one
// brings its main window forward) and ends. The socket takes no other
// request, from no other user.
class CInstanceLink {
public:
    CInstanceLink();
    ~CInstanceLink();
    CInstanceLink(const CInstanceLink&) = delete;
    CInstanceLink& operator=(const CInstanceLink&) = delete;

    // True when this is the first instance (it then listens); false when
    // another one runs, which has been asked to come forward.
    bool Claim();

    // First instance, GUI thread: takes the waiting connections without
    // blocking; true when one of them asked to raise the window.
    bool PollRaise();

    // Where the lock and the socket lie: the user's runtime folder when
    // there is one, else HOME; the name depends on HOME, so that programs
    // with separate settings folders do not meet.
    static std::filesystem::path Folder();
    static std::string BaseName();
    static std::filesystem::path SocketPath() { return Folder() / (BaseName() + ".sock"); }

    // Sends a request to the running instance; true when it was delivered.
    static bool Send(const std::string& strRequest);

private:
    std::unique_ptr<wxSingleInstanceChecker> m_pChecker;
    int m_nListen = -1;
    std::filesystem::path m_SocketPath;
};
