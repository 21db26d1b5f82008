#include "platform/SafeFileWriter.h"

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#endif

namespace {

std::FILE* OpenExclusive(const std::filesystem::path& path)
{
#ifdef _WIN32
    return _wfopen(path.c_str(), L"wbx");
#else
    return std::fopen(path.c_str(), "wbx");
#endif
}

std::string RandomTag()
{
    static std::atomic<unsigned> s_nCounter{0};
    std::random_device rd;
    const auto nTime = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937_64 gen(rd() ^ nTime ^ (static_cast<unsigned long long>(s_nCounter++) << 32));
    static const char kDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";
    std::string tag(8, '0');
    for (char& c : tag)
        c = kDigits[gen() % 36];
    return tag;
}

#ifndef _WIN32
// When a rename replaces a file, the system frees the old file's blocks and
// cached pages as the last link to it goes, inside the rename: tens of
// milliseconds for a large image. Holding the old file open over the rename
// moves that work to the last close, which is then done on a thread of its
// own, so that the save does not wait for it. Only large regular files are
// worth a thread.
constexpr off_t kReleaseLaterBytes = off_t{1} << 20;

int HoldOldTarget(const std::filesystem::path& target)
{
    const int nFd = ::open(target.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (nFd < 0)
        return -1;
    struct stat st;
    if (::fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size < kReleaseLaterBytes) {
        ::close(nFd);
        return -1;
    }
    return nFd;
}

void ReleaseOldTarget(int nFd)
{
    if (nFd < 0)
        return;
    try {
        std::thread([nFd] { ::close(nFd); }).detach();
    } catch (const std::system_error&) {
        ::close(nFd);
    }
}
#endif

int SeekFile(std::FILE* pFile, std::int64_t nOffset, int nWhence)
{
#ifdef _WIN32
    return _fseeki64(pFile, nOffset, nWhence);
#else
    return fseeko(pFile, static_cast<off_t>(nOffset), nWhence);
#endif
}

}  // namespace

CSafeFileWriter::CSafeFileWriter(std::filesystem::path target)
    : m_target(std::move(target))
{
    if (!m_target.has_filename())
        return;  // no file named: nothing to write
    const std::filesystem::path folder = m_target.parent_path();
    const std::string strName = m_target.filename().string();
    for (int nTry = 0; nTry < 16 && !m_pFile; ++nTry) {
        std::filesystem::path temp = folder / ("." + strName + "." + RandomTag() + ".tmp");
        m_pFile = OpenExclusive(temp);
        if (m_pFile)
            m_temp = std::move(temp);
    }
}

CSafeFileWriter::~CSafeFileWriter()
{
    Abandon();
}

bool CSafeFileWriter::Write(const void* pData, std::size_t nBytes)
{
    if (!Good())
        return false;
    if (nBytes != 0 && std::fwrite(pData, 1, nBytes, m_pFile) != nBytes)
        m_bFailed = true;
    return !m_bFailed;
}

bool CSafeFileWriter::Seek(std::uint64_t nOffset)
{
    if (!Good())
        return false;
    if (nOffset > static_cast<std::uint64_t>(INT64_MAX) ||
        SeekFile(m_pFile, static_cast<std::int64_t>(nOffset), SEEK_SET) != 0)
        m_bFailed = true;
    return !m_bFailed;
}

bool CSafeFileWriter::SeekEnd()
{
    if (!Good())
        return false;
    if (SeekFile(m_pFile, 0, SEEK_END) != 0)
        m_bFailed = true;
    return !m_bFailed;
}

std::uint64_t CSafeFileWriter::Tell() const
{
    if (!m_pFile)
        return 0;
#ifdef _WIN32
    const auto nPos = _ftelli64(m_pFile);
#else
    const auto nPos = ftello(m_pFile);
#endif
    return nPos < 0 ? 0 : static_cast<std::uint64_t>(nPos);
}

bool CSafeFileWriter::Commit()
{
    if (!m_pFile)
        return false;
    bool bOk = !m_bFailed && std::fflush(m_pFile) == 0 && !std::ferror(m_pFile);
#ifdef _WIN32
    bOk = bOk && _commit(_fileno(m_pFile)) == 0;
#else
    bOk = bOk && fsync(fileno(m_pFile)) == 0;
#endif
    if (std::fclose(m_pFile) != 0)
        bOk = false;
    m_pFile = nullptr;
    if (bOk) {
        std::error_code ec;
        // A replaced file keeps its permissions.
        const auto status = std::filesystem::status(m_target, ec);
        if (!ec && std::filesystem::exists(status))
            std::filesystem::permissions(m_temp, status.permissions(), ec);
        ec.clear();
#ifndef _WIN32
        const int nOld = HoldOldTarget(m_target);
#endif
        std::filesystem::rename(m_temp, m_target, ec);
        bOk = !ec;
#ifndef _WIN32
        ReleaseOldTarget(nOld);
#endif
    }
    if (!bOk) {
        std::error_code ec;
        std::filesystem::remove(m_temp, ec);
    }
    m_temp.clear();
    return bOk;
}

void CSafeFileWriter::Abandon()
{
    if (m_pFile) {
        std::fclose(m_pFile);
        m_pFile = nullptr;
    }
    if (!m_temp.empty()) {
        std::error_code ec;
        std::filesystem::remove(m_temp, ec);
        m_temp.clear();
    }
}
