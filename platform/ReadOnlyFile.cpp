/*
 * Opens a file once, notes its size and serves reads at explicit offsets, with one implementation
 * for Windows and one for POSIX systems. The constructor sets m_bOpen only after its checks pass,
 * and ReadAt returns 0 without it. ReadAt loops because one system call may deliver less than was
 * asked, and gives each call its own offset.
 */
#include "platform/ReadOnlyFile.h"

#include <algorithm>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#ifdef _WIN32

CReadOnlyFile::CReadOnlyFile(const std::filesystem::path& path)
{
    // The sharing flags let others write, rename or delete the file while it is open here.
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return;
    // Stored before the checks, so that the destructor also closes a handle they reject.
    m_hFile = h;
    LARGE_INTEGER size;
    if (GetFileType(h) != FILE_TYPE_DISK || !GetFileSizeEx(h, &size) || size.QuadPart < 0)
        return;
    m_nSize = static_cast<std::uint64_t>(size.QuadPart);
    m_bOpen = true;
}

CReadOnlyFile::~CReadOnlyFile()
{
    if (m_hFile)
        CloseHandle(static_cast<HANDLE>(m_hFile));
}

std::size_t CReadOnlyFile::ReadAt(std::uint64_t nOffset, void* pData, std::size_t nBytes) const
{
    if (!m_bOpen)
        return 0;
    auto* p = static_cast<char*>(pData);
    std::size_t nDone = 0;
    while (nDone < nBytes) {
        // ReadFile takes a 32-bit count, so larger requests go in pieces of at most 1 GiB.
        const DWORD nWant = static_cast<DWORD>(std::min<std::size_t>(nBytes - nDone, 1u << 30));
        OVERLAPPED ov{};
        const std::uint64_t nAt = nOffset + nDone;
        // The offset is split into 32-bit halves: 0x100000005 becomes Offset 5 and OffsetHigh 1.
        ov.Offset = static_cast<DWORD>(nAt & 0xFFFFFFFFu);
        ov.OffsetHigh = static_cast<DWORD>(nAt >> 32);
        DWORD nRead = 0;
        if (!ReadFile(static_cast<HANDLE>(m_hFile), p + nDone, nWant, &nRead, &ov) || nRead == 0)
            break;
        nDone += nRead;
    }
    return nDone;
}

#else

CReadOnlyFile::CReadOnlyFile(const std::filesystem::path& path)
{
    // Non-blocking so that opening a pipe cannot hang; a regular file reads
    // the same either way.
    m_nFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (m_nFd < 0)
        return;
    struct stat st;
    // Checks the open descriptor rather than the path, so the answer holds for the very file that
    // is read later.
    if (::fstat(m_nFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < 0)
        return;
    m_nSize = static_cast<std::uint64_t>(st.st_size);
    m_bOpen = true;
}

CReadOnlyFile::~CReadOnlyFile()
{
    if (m_nFd >= 0)
        ::close(m_nFd);
}

std::size_t CReadOnlyFile::ReadAt(std::uint64_t nOffset, void* pData, std::size_t nBytes) const
{
    if (!m_bOpen)
        return 0;
    auto* p = static_cast<char*>(pData);
    std::size_t nDone = 0;
    while (nDone < nBytes) {
        const std::uint64_t nAt = nOffset + nDone;
        // off_t is signed; a larger offset would turn negative in the cast below.
        if (nAt > static_cast<std::uint64_t>(INT64_MAX))
            break;
        const std::size_t nWant = std::min<std::size_t>(nBytes - nDone, std::size_t{1} << 30);
        const ssize_t n = ::pread(m_nFd, p + nDone, nWant, static_cast<off_t>(nAt));
        // A signal came before any data, so the same piece is asked for again.
        if (n < 0 && errno == EINTR)
            continue;
        // End of file or an error: what was read so far still counts.
        if (n <= 0)
            break;
        nDone += static_cast<std::size_t>(n);
    }
    return nDone;
}

#endif
