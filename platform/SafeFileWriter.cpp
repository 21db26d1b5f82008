#include "platform/SafeFileWriter.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The length of what follows the stem: '.', eight characters, ".tmp".
constexpr std::size_t kTagLength = 8;
constexpr std::size_t kSuffixLength = 1 + kTagLength + 4;
constexpr char kTagDigits[] = "0123456789abcdefghijklmnopqrstuvwxyz";

std::string RandomTag()
{
    static std::atomic<unsigned> s_nCounter{0};
    std::random_device rd;
    const auto nTime = static_cast<unsigned long long>(
        std::chrono::steady_clock::now().time_since_epoch().count());
    std::mt19937_64 gen(rd() ^ nTime ^ (static_cast<unsigned long long>(s_nCounter++) << 32));
    std::string tag(kTagLength, '0');
    for (char& c : tag)
        c = kTagDigits[gen() % 36];
    return tag;
}

bool IsTag(std::string_view tag)
{
    return tag.size() == kTagLength && tag.find_first_not_of(kTagDigits) == std::string_view::npos;
}

std::string ErrnoText(int nErr)
{
    return std::strerror(nErr);
}

// The file a path names, its symbolic links followed (a link to a file not
// there yet names the file it would create). Empty with nErr set when the
// links loop or cannot be read.
fs::path FollowLinks(fs::path path, int& nErr)
{
    nErr = 0;
    for (int nHops = 0; nHops < 40; ++nHops) {
        std::error_code ec;
        if (!fs::is_symlink(fs::symlink_status(path, ec))) {
            if (nHops == 0)
                return path;
            // The folder of the file reached, without "..", links or dots.
            fs::path folder = fs::canonical(path.parent_path(), ec);
            return ec ? path : folder / path.filename();
        }
        const fs::path to = fs::read_symlink(path, ec);
        if (ec) {
            nErr = ec.value();
            return {};
        }
        path = to.is_absolute() ? to : path.parent_path() / to;
    }
    nErr = ELOOP;
    return {};
}

// True when the descriptor is the file the path names now.
bool SameFile(int nFd, const fs::path& path)
{
    struct stat a, b;
    return ::fstat(nFd, &a) == 0 && ::lstat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Removes the temporary files of the stem that no live save holds: a save
// locks its temporary file for as long as it exists, so one that can be
// locked was left by a save that was killed.
void RemoveLeftovers(const fs::path& folder, const std::string& strStem)
{
    std::error_code ec;
    std::vector<fs::path> candidates;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != strStem.size() + kSuffixLength || name.compare(0, strStem.size(), strStem) != 0 ||
            name[strStem.size()] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0 ||
            !IsTag(std::string_view(name).substr(strStem.size() + 1, kTagLength)))
            continue;
        candidates.push_back(it->path());
    }
    for (const fs::path& path : candidates) {
        const int nFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (nFd < 0)
            continue;
        struct stat st;
        if (::fstat(nFd, &st) == 0 && S_ISREG(st.st_mode) && ::flock(nFd, LOCK_EX | LOCK_NB) == 0 &&
            SameFile(nFd, path))
            ::unlink(path.c_str());
        ::close(nFd);
    }
}

// When a rename replaces a file, the system frees the old file's blocks and
// cached pages as the last link to it goes, inside the rename: tens of
// milliseconds for a large image. Holding the old file open over the rename
// moves that work to the last close, which the closer's own thread then
// does, so that the save does not wait for it. Only large regular files are
// worth it.
constexpr off_t kReleaseLaterBytes = off_t{1} << 20;

int HoldOldTarget(const fs::path& target)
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

// Closes the replaced files on a thread of its own. The one closer of the
// program owns that thread and joins it when the program ends, after
// closing whatever is still queued.
class CDeferredCloser {
public:
    static CDeferredCloser& Instance()
    {
        static CDeferredCloser s_closer;
        return s_closer;
    }

    ~CDeferredCloser()
    {
        {
            std::lock_guard lock(m_mutex);
            m_bStop = true;
        }
        m_cv.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        for (int nFd : m_fds)
            ::close(nFd);
    }
    CDeferredCloser(const CDeferredCloser&) = delete;
    CDeferredCloser& operator=(const CDeferredCloser&) = delete;

    void Close(int nFd)
    {
        if (nFd < 0)
            return;
        std::unique_lock lock(m_mutex);
        if (!m_thread.joinable() && !m_bStop) {
            try {
                m_thread = std::thread([this] { Run(); });
            } catch (const std::system_error&) {
            }
        }
        if (!m_thread.joinable()) {
            lock.unlock();
            ::close(nFd);  // no thread to be had: close it here
            return;
        }
        m_fds.push_back(nFd);
        lock.unlock();
        m_cv.notify_one();
    }

private:
    CDeferredCloser() = default;

    void Run()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_cv.wait(lock, [this] { return m_bStop || !m_fds.empty(); });
            while (!m_fds.empty()) {
                const int nFd = m_fds.front();
                m_fds.pop_front();
                lock.unlock();
                ::close(nFd);
                lock.lock();
            }
            if (m_bStop)
                return;
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_cv;
    std::deque<int> m_fds;
    bool m_bStop = false;
    std::thread m_thread;
};

// A 64-bit digest of a name (FNV-1a), as 16 hex digits.
std::string NameDigest(const std::string& strName)
{
    std::uint64_t h = 14695981039346656037ull;
    for (const unsigned char c : strName) {
        h ^= c;
        h *= 1099511628211ull;
    }
    static const char kHex[] = "0123456789abcdef";
    std::string digest(16, '0');
    for (int i = 15; i >= 0; --i, h >>= 4)
        digest[static_cast<std::size_t>(i)] = kHex[h & 0xF];
    return digest;
}

}  // namespace

void CSafeFileWriter::CLockFd::Reset(int nFd)
{
    if (m_nFd >= 0)
        ::close(m_nFd);
    m_nFd = nFd;
}

std::string CSafeFileWriter::TempStem(const std::string& strName, std::size_t nNameMax)
{
    if (1 + strName.size() + kSuffixLength <= nNameMax)
        return "." + strName;
    // '.', the cut name, '~' and the digest, then the suffix.
    const std::size_t nDigest = 16;
    std::size_t nKeep = nNameMax > 2 + nDigest + kSuffixLength ? nNameMax - 2 - nDigest - kSuffixLength : 0;
    nKeep = std::min(nKeep, strName.size());
    // Cut between characters, never inside a UTF-8 sequence.
    while (nKeep > 0 && (static_cast<unsigned char>(strName[nKeep]) & 0xC0) == 0x80)
        --nKeep;
    return "." + strName.substr(0, nKeep) + "~" + NameDigest(strName);
}

bool CSafeFileWriter::Fail(std::string strWhy)
{
    if (m_strError.empty())
        m_strError = std::move(strWhy);
    m_bFailed = true;
    return false;
}

bool CSafeFileWriter::FailErrno(const char* pszWhat, int nErr)
{
    return Fail(std::string(pszWhat) + ": " + ErrnoText(nErr));
}

CSafeFileWriter::CSafeFileWriter(fs::path target)
    : m_target(std::move(target))
{
    if (!m_target.has_filename()) {
        Fail("No file is named.");
        return;
    }
    int nErr = 0;
    fs::path real = FollowLinks(m_target, nErr);
    if (real.empty()) {
        FailErrno("The file's link cannot be followed", nErr);
        return;
    }
    m_target = std::move(real);

    // The folder would let the rename replace a file that the user may not
    // write; such a file is left alone, as it could not be opened for
    // writing either. A read-only file is refused even to a user whom the
    // system would let write it.
    struct stat st;
    if (::stat(m_target.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        if (::faccessat(AT_FDCWD, m_target.c_str(), W_OK, AT_EACCESS) != 0 || (st.st_mode & S_IWUSR) == 0) {
            Fail("The file is write-protected.");
            return;
        }
        m_bKeepLinks = st.st_nlink > 1;
    }

    const fs::path folder = m_target.parent_path();
    const char* pszFolder = folder.empty() ? "." : folder.c_str();
    const long nNameMax = ::pathconf(pszFolder, _PC_NAME_MAX);
    const std::string strStem = TempStem(m_target.filename().string(), nNameMax > 0 ? static_cast<std::size_t>(nNameMax) : 255);
    RemoveLeftovers(folder.empty() ? fs::path(".") : folder, strStem);

    for (int nTry = 0; nTry < 16 && !m_pFile; ++nTry) {
        fs::path temp = folder / (strStem + "." + RandomTag() + ".tmp");
        const int nFd = ::open(temp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (nFd < 0) {
            nErr = errno;
            if (nErr == EEXIST)
                continue;
            break;
        }
        // Locked at once; a save that cleared leftovers just then may have
        // taken the new file for one, so it must still be there.
        const int nLockFd = ::fcntl(nFd, F_DUPFD_CLOEXEC, 0);
        if (nLockFd < 0 || ::flock(nLockFd, LOCK_EX | LOCK_NB) != 0 || !SameFile(nLockFd, temp)) {
            nErr = errno;
            if (nLockFd >= 0)
                ::close(nLockFd);
            ::close(nFd);
            if (nErr == 0)
                nErr = EEXIST;
            continue;
        }
        std::FILE* pFile = ::fdopen(nFd, "w+b");
        if (!pFile) {
            nErr = errno;
            ::close(nLockFd);
            ::close(nFd);
            ::unlink(temp.c_str());
            break;
        }
        m_pFile.reset(pFile);
        m_Lock.Reset(nLockFd);
        m_temp = std::move(temp);
    }
    if (!m_pFile)
        FailErrno("The file cannot be created", nErr);
}

CSafeFileWriter::~CSafeFileWriter()
{
    Abandon();
}

bool CSafeFileWriter::Write(const void* pData, std::size_t nBytes)
{
    if (!Good())
        return false;
    errno = 0;
    if (nBytes != 0 && std::fwrite(pData, 1, nBytes, m_pFile.get()) != nBytes)
        return FailErrno("Writing the file failed", errno ? errno : EIO);
    return true;
}

bool CSafeFileWriter::Seek(std::uint64_t nOffset)
{
    if (!Good())
        return false;
    if (nOffset > static_cast<std::uint64_t>(INT64_MAX) ||
        fseeko(m_pFile.get(), static_cast<off_t>(nOffset), SEEK_SET) != 0)
        return FailErrno("Writing the file failed", errno ? errno : EINVAL);
    return true;
}

bool CSafeFileWriter::SeekEnd()
{
    if (!Good())
        return false;
    if (fseeko(m_pFile.get(), 0, SEEK_END) != 0)
        return FailErrno("Writing the file failed", errno ? errno : EINVAL);
    return true;
}

std::uint64_t CSafeFileWriter::Tell() const
{
    if (!m_pFile)
        return 0;
    const auto nPos = ftello(m_pFile.get());
    return nPos < 0 ? 0 : static_cast<std::uint64_t>(nPos);
}

// Copies the complete temporary file into the target in place, so that
// every name of the target sees the new data. The space is reserved first,
// so that a full disk is found before the old data are touched.
bool CSafeFileWriter::ReplaceInPlace()
{
    const int nSrc = fileno(m_pFile.get());
    struct stat st;
    if (::fstat(nSrc, &st) != 0)
        return FailErrno("Writing the file failed", errno);
    const int nDst = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
    if (nDst < 0)
        return FailErrno("Writing the file failed", errno);
    struct tClose {
        int nFd;
        ~tClose() { ::close(nFd); }
    } closeDst{nDst};
    if (st.st_size > 0 && ::fallocate(nDst, FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0 &&
        errno != EOPNOTSUPP && errno != ENOSYS)
        return FailErrno("Writing the file failed", errno);

    std::vector<char> buffer(std::size_t{1} << 20);
    off_t nAt = 0;
    while (nAt < st.st_size) {
        const ssize_t nRead = ::pread(nSrc, buffer.data(), buffer.size(), nAt);
        if (nRead <= 0) {
            if (nRead < 0 && errno == EINTR)
                continue;
            return FailErrno("The file was only partly rewritten", nRead < 0 ? errno : EIO);
        }
        for (ssize_t nDone = 0; nDone < nRead;) {
            const ssize_t n = ::pwrite(nDst, buffer.data() + nDone, static_cast<std::size_t>(nRead - nDone), nAt + nDone);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return FailErrno("The file was only partly rewritten", n < 0 ? errno : EIO);
            nDone += n;
        }
        nAt += nRead;
    }
    if (::ftruncate(nDst, st.st_size) != 0 || ::fsync(nDst) != 0)
        return FailErrno("The file was only partly rewritten", errno);
    return true;
}

bool CSafeFileWriter::Commit()
{
    if (!m_pFile)
        return false;
    bool bOk = Good();
    if (bOk && (std::fflush(m_pFile.get()) != 0 || std::ferror(m_pFile.get())))
        bOk = FailErrno("Writing the file failed", errno ? errno : EIO);
    if (bOk && ::fsync(fileno(m_pFile.get())) != 0)
        bOk = FailErrno("Writing the file failed", errno);
    if (bOk && m_bKeepLinks) {
        bOk = ReplaceInPlace();
        m_pFile.reset();
    } else {
        if (std::fclose(m_pFile.release()) != 0 && bOk)
            bOk = FailErrno("Writing the file failed", errno);
        if (bOk) {
            std::error_code ec;
            // A replaced file keeps its permissions.
            const auto status = fs::status(m_target, ec);
            if (!ec && fs::exists(status))
                fs::permissions(m_temp, status.permissions(), ec);
            const int nOld = HoldOldTarget(m_target);
            if (::rename(m_temp.c_str(), m_target.c_str()) != 0)
                bOk = FailErrno("The file cannot be replaced", errno);
            else
                m_temp.clear();  // it is the target now
            CDeferredCloser::Instance().Close(nOld);
        }
    }
    if (!m_temp.empty())
        ::unlink(m_temp.c_str());
    m_temp.clear();
    m_Lock.Reset();
    m_bFailed = !bOk;
    return bOk;
}

void CSafeFileWriter::Abandon()
{
    m_pFile.reset();
    if (!m_temp.empty()) {
        ::unlink(m_temp.c_str());
        m_temp.clear();
    }
    m_Lock.Reset();
}
