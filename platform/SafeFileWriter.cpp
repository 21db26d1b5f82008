#include "platform/SafeFileWriter.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <optional>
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
    const auto nTime = static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count());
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
void RemoveLeftovers(const fs::path& folder, const std::string& strStem, const std::string& strKeep)
{
    std::error_code ec;
    std::vector<fs::path> candidates;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const std::string name = it->path().filename().string();
        if (name.size() != strStem.size() + kSuffixLength || name.compare(0, strStem.size(), strStem) != 0 ||
            name[strStem.size()] != '.' || name.compare(name.size() - 4, 4, ".tmp") != 0 ||
            !IsTag(std::string_view(name).substr(strStem.size() + 1, kTagLength)) || name == strKeep)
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

// ---- In-place copies and their journals ----
//
// A journal says that the complete new data of a file are in a temporary
// file beside it and are being copied into it in place. Its bytes: a magic
// line, then the target's name, the temporary file's name, the data size,
// the target's device and inode, each ended by a NUL, and a closing "END"
// NUL. A journal cut short was never complete, so its copy never started.

constexpr char kJournalMagic[] = "QuenMark in-place save 1\n";
constexpr char kJournalSuffix[] = ".journal";
constexpr char kPointerPrefix[] = "save-";

struct tJournal {
    std::string strTarget;
    std::string strTemp;
    std::uint64_t nSize = 0;
    std::uint64_t nDev = 0;
    std::uint64_t nIno = 0;
};

std::string FormatJournal(const tJournal& j)
{
    std::string s = kJournalMagic;
    for (const std::string& field : {j.strTarget, j.strTemp, std::to_string(j.nSize), std::to_string(j.nDev),
                                     std::to_string(j.nIno), std::string("END")}) {
        s += field;
        s.push_back('\0');
    }
    return s;
}

bool ParseNumber(const std::string& s, std::uint64_t& n)
{
    if (s.empty() || s.size() > 20 || s.find_first_not_of("0123456789") != std::string::npos)
        return false;
    errno = 0;
    n = std::strtoull(s.c_str(), nullptr, 10);
    return errno == 0;
}

bool PlainName(const std::string& s)
{
    return !s.empty() && s != "." && s != ".." && s.find('/') == std::string::npos;
}

// Reads a journal; nothing when it is missing, cut short or not one.
std::optional<tJournal> ReadJournal(const fs::path& path)
{
    const int nFd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (nFd < 0)
        return std::nullopt;
    std::string bytes;
    char buffer[4096];
    // Two names and a few numbers: anything longer is not a journal.
    constexpr std::size_t kMaxBytes = 4 * 4096;
    for (;;) {
        const ssize_t n = ::read(nFd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(n));
        if (bytes.size() > kMaxBytes)
            break;
    }
    ::close(nFd);
    const std::size_t nMagic = sizeof kJournalMagic - 1;
    if (bytes.size() > kMaxBytes || bytes.compare(0, nMagic, kJournalMagic) != 0)
        return std::nullopt;
    std::vector<std::string> fields;
    for (std::size_t nAt = nMagic; nAt < bytes.size();) {
        const std::size_t nEnd = bytes.find('\0', nAt);
        if (nEnd == std::string::npos)
            return std::nullopt;
        fields.push_back(bytes.substr(nAt, nEnd - nAt));
        nAt = nEnd + 1;
    }
    tJournal j;
    if (fields.size() != 6 || fields[5] != "END" || !PlainName(fields[0]) || !PlainName(fields[1]) ||
        !ParseNumber(fields[2], j.nSize) || !ParseNumber(fields[3], j.nDev) || !ParseNumber(fields[4], j.nIno))
        return std::nullopt;
    j.strTarget = fields[0];
    j.strTemp = fields[1];
    return j;
}

void SyncFolder(const fs::path& folder)
{
    const int nFd = ::open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (nFd >= 0) {
        ::fsync(nFd);
        ::close(nFd);
    }
}

std::mutex g_journalMutex;
fs::path g_journalFolder;

fs::path JournalFolder()
{
    std::lock_guard lock(g_journalMutex);
    return g_journalFolder;
}

// The pointer in the journal folder to the journal of an in-place copy into
// the file (device, inode); empty when no folder is set. It is named by the
// file, not by the name saved, so that a save through any of the file's
// names finds it.
fs::path PointerFor(std::uint64_t nDev, std::uint64_t nIno)
{
    const fs::path folder = JournalFolder();
    if (folder.empty())
        return {};
    return folder / (kPointerPrefix + std::to_string(nDev) + "-" + std::to_string(nIno));
}

std::size_t NameMaxOf(const fs::path& folder)
{
    const long nNameMax = ::pathconf(folder.empty() ? "." : folder.c_str(), _PC_NAME_MAX);
    return nNameMax > 0 ? static_cast<std::size_t>(nNameMax) : 255;
}

// Copies nSize bytes of nSrc over the start of nDst, cuts nDst there and
// syncs it. Returns 0, or the errno of what failed.
int CopyIntoPlace(int nSrc, int nDst, off_t nSize)
{
    std::vector<char> buffer(std::size_t{1} << 20);
    off_t nAt = 0;
    while (nAt < nSize) {
        const ssize_t nRead = ::pread(nSrc, buffer.data(), buffer.size(), nAt);
        if (nRead <= 0) {
            if (nRead < 0 && errno == EINTR)
                continue;
            return nRead < 0 ? errno : EIO;
        }
        for (ssize_t nDone = 0; nDone < nRead;) {
            const ssize_t n =
                ::pwrite(nDst, buffer.data() + nDone, static_cast<std::size_t>(nRead - nDone), nAt + nDone);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return n < 0 ? errno : EIO;
            nDone += n;
        }
        nAt += nRead;
    }
    if (::ftruncate(nDst, nSize) != 0 || ::fsync(nDst) != 0)
        return errno;
    return 0;
}

struct tFd {
    int nFd = -1;
    explicit tFd(int n) : nFd(n) {}
    ~tFd()
    {
        if (nFd >= 0)
            ::close(nFd);
    }
    tFd(const tFd&) = delete;
    tFd& operator=(const tFd&) = delete;
};

enum class tFinish { Done, Busy, Failed };

// Ends what the journal's copy left: once its temporary file is complete
// and no live save holds it, its data are copied into the target and the
// journal, its pointer and the temporary file go. A journal of a target
// that is no longer the same file, or whose temporary file is gone, is
// dropped.
tFinish FinishJournal(const fs::path& journal)
{
    const fs::path folder = journal.parent_path();
    const std::optional<tJournal> j = ReadJournal(journal);
    auto drop = [&](const std::string& strTemp) {
        ::unlink(journal.c_str());
        SyncFolder(folder);
        if (!strTemp.empty())
            ::unlink((folder / strTemp).c_str());
        if (j)
            if (const fs::path pointer = PointerFor(j->nDev, j->nIno); !pointer.empty())
                ::unlink(pointer.c_str());
        return tFinish::Done;
    };
    if (!j) {
        // Cut short while it was written: the copy never started. (A file
        // that is not a journal at all is left alone.)
        struct stat st;
        if (::lstat(journal.c_str(), &st) != 0)
            return tFinish::Done;
        std::string head(sizeof kJournalMagic - 1, '\0');
        std::ifstream in(journal, std::ios::binary);
        in.read(head.data(), static_cast<std::streamsize>(head.size()));
        const auto nGot = static_cast<std::size_t>(in.gcount());
        if (S_ISREG(st.st_mode) && head.compare(0, nGot, kJournalMagic, nGot) == 0)
            return drop({});
        return tFinish::Failed;
    }
    // Only the journal a save of this target would write is followed.
    if (journal.filename().string() != CSafeFileWriter::TempStem(j->strTarget, NameMaxOf(folder)) + kJournalSuffix)
        return tFinish::Failed;
    const fs::path temp = folder / j->strTemp;
    const fs::path target = folder / j->strTarget;
    tFd src(::open(temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (src.nFd < 0)
        return errno == ENOENT ? drop({}) : tFinish::Failed;
    if (::flock(src.nFd, LOCK_EX | LOCK_NB) != 0)
        return tFinish::Busy;  // its save is still under way
    tFd dst(::open(target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (dst.nFd < 0)
        return errno == ENOENT ? drop(j->strTemp) : tFinish::Failed;
    while (::flock(dst.nFd, LOCK_EX) != 0)
        if (errno != EINTR)
            return tFinish::Failed;
    // Another finisher may have been first.
    const std::optional<tJournal> now = ReadJournal(journal);
    if (!now || now->strTemp != j->strTemp || !SameFile(src.nFd, temp))
        return tFinish::Done;
    struct stat stSrc, stDst;
    if (::fstat(src.nFd, &stSrc) != 0 || ::fstat(dst.nFd, &stDst) != 0)
        return tFinish::Failed;
    if (!S_ISREG(stDst.st_mode) || static_cast<std::uint64_t>(stDst.st_dev) != j->nDev ||
        static_cast<std::uint64_t>(stDst.st_ino) != j->nIno || static_cast<std::uint64_t>(stSrc.st_size) != j->nSize)
        return drop(j->strTemp);
    if (CopyIntoPlace(src.nFd, dst.nFd, stSrc.st_size) != 0)
        return tFinish::Failed;
    return drop(j->strTemp);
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

CSafeFileWriter::CSafeFileWriter(fs::path target) : m_target(std::move(target))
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
    const std::string strStem = TempStem(m_target.filename().string(), NameMaxOf(folder));
    m_strStem = strStem;
    // An in-place copy of this file that a killed save left is finished
    // first; a temporary file that an unfinished journal still needs stays.
    const fs::path journal = (folder.empty() ? fs::path(".") : folder) / (strStem + kJournalSuffix);
    std::string strKeep;
    if (struct stat stJournal; ::lstat(journal.c_str(), &stJournal) == 0 && FinishJournal(journal) != tFinish::Done)
        if (const std::optional<tJournal> j = ReadJournal(journal))
            strKeep = j->strTemp;
    // A copy into this file that was interrupted while saving it under
    // another of its names is found through the journal folder.
    if (m_bKeepLinks) {
        const fs::path pointer =
            PointerFor(static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino));
        std::error_code ec;
        if (const fs::path other = pointer.empty() ? fs::path() : fs::read_symlink(pointer, ec);
            !other.empty() && other != fs::absolute(journal, ec))
            FinishJournal(other);
    }
    RemoveLeftovers(folder.empty() ? fs::path(".") : folder, strStem, strKeep);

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

bool CSafeFileWriter::WriteJournal(const fs::path& journal, std::uint64_t nSize, int nTargetFd)
{
    struct stat st;
    if (::fstat(nTargetFd, &st) != 0)
        return FailErrno("Writing the file failed", errno);
    tJournal j;
    j.strTarget = m_target.filename().string();
    j.strTemp = m_temp.filename().string();
    j.nSize = nSize;
    j.nDev = static_cast<std::uint64_t>(st.st_dev);
    j.nIno = static_cast<std::uint64_t>(st.st_ino);
    const std::string bytes = FormatJournal(j);
    tFd fd(::open(journal.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (fd.nFd < 0)
        return FailErrno("The file's journal cannot be written", errno);
    for (std::size_t nDone = 0; nDone < bytes.size();) {
        const ssize_t n = ::write(fd.nFd, bytes.data() + nDone, bytes.size() - nDone);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            const int nErr = n < 0 ? errno : EIO;
            ::unlink(journal.c_str());
            return FailErrno("The file's journal cannot be written", nErr);
        }
        nDone += static_cast<std::size_t>(n);
    }
    if (::fsync(fd.nFd) != 0) {
        const int nErr = errno;
        ::unlink(journal.c_str());
        return FailErrno("The file's journal cannot be written", nErr);
    }
    SyncFolder(journal.parent_path());
    return true;
}

// Copies the complete temporary file into the target in place, so that
// every name of the target sees the new data. The space is reserved first,
// so that a full disk is found before the old data are touched. The copy
// runs under the target's lock (another in-place save of it waits) and
// behind a journal: a save killed during it is finished from the temporary
// file, which stays until the data are in place.
bool CSafeFileWriter::ReplaceInPlace()
{
    const int nSrc = fileno(m_pFile.get());
    struct stat st;
    if (::fstat(nSrc, &st) != 0)
        return FailErrno("Writing the file failed", errno);
    const fs::path folder = m_temp.parent_path();
    const fs::path journal = (folder.empty() ? fs::path(".") : folder) / (m_strStem + kJournalSuffix);
    tFd dst(-1);
    for (int nTry = 0; nTry < 100; ++nTry) {
        // A journal that cannot be finished (it names no file of ours, or
        // its copy fails) is replaced by this save's own.
        bool bStale = false;
        if (struct stat stJournal; ::lstat(journal.c_str(), &stJournal) == 0)
            bStale = FinishJournal(journal) == tFinish::Failed;
        dst.nFd = ::open(m_target.c_str(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (dst.nFd < 0)
            return FailErrno("Writing the file failed", errno);
        while (::flock(dst.nFd, LOCK_EX) != 0)
            if (errno != EINTR)
                return FailErrno("Writing the file failed", errno);
        // A journal found now was left by a save killed since the look above
        // (a live one removes its own before it lets the lock go).
        if (struct stat stJournal; bStale || ::lstat(journal.c_str(), &stJournal) != 0)
            break;
        ::close(dst.nFd);
        dst.nFd = -1;
    }
    if (dst.nFd < 0)
        return Fail("Writing the file failed: another save of it does not end.");
    if (st.st_size > 0 && ::fallocate(dst.nFd, FALLOC_FL_KEEP_SIZE, 0, st.st_size) != 0 && errno != EOPNOTSUPP &&
        errno != ENOSYS)
        return FailErrno("Writing the file failed", errno);

    struct stat stTarget;
    if (::fstat(dst.nFd, &stTarget) != 0)
        return FailErrno("Writing the file failed", errno);
    const fs::path pointer =
        PointerFor(static_cast<std::uint64_t>(stTarget.st_dev), static_cast<std::uint64_t>(stTarget.st_ino));
    if (!pointer.empty()) {
        std::error_code ec;
        const fs::path abs = fs::absolute(journal, ec);
        if (::symlink((ec ? journal : abs).c_str(), pointer.c_str()) != 0 && errno != EEXIST)
            return FailErrno("The file's journal cannot be written", errno);
        SyncFolder(pointer.parent_path());
    }
    if (!WriteJournal(journal, static_cast<std::uint64_t>(st.st_size), dst.nFd)) {
        if (!pointer.empty())
            ::unlink(pointer.c_str());
        return false;
    }
    if (const int nErr = CopyIntoPlace(nSrc, dst.nFd, st.st_size); nErr != 0) {
        // The journal and the temporary file stay: the next save of the file
        // or the next start of the program puts the rest in place.
        m_temp.clear();
        return FailErrno("The file was only partly rewritten", nErr);
    }
    ::unlink(journal.c_str());
    SyncFolder(folder);
    if (!pointer.empty())
        ::unlink(pointer.c_str());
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

void CSafeFileWriter::SetJournalFolder(const fs::path& folder)
{
    std::lock_guard lock(g_journalMutex);
    g_journalFolder = folder;
}

int CSafeFileWriter::FinishInterruptedSaves()
{
    const fs::path folder = JournalFolder();
    if (folder.empty())
        return 0;
    std::error_code ec;
    std::vector<fs::path> pointers;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
        if (it->path().filename().string().rfind(kPointerPrefix, 0) == 0 && it->is_symlink(ec))
            pointers.push_back(it->path());
    int nDone = 0;
    for (const fs::path& pointer : pointers) {
        const fs::path journal = fs::read_symlink(pointer, ec);
        struct stat st;
        if (ec || ::lstat(journal.c_str(), &st) != 0) {
            ::unlink(pointer.c_str());  // its save ended, or never started its copy
            continue;
        }
        if (FinishJournal(journal) == tFinish::Done) {
            ::unlink(pointer.c_str());
            ++nDone;
        }
    }
    return nDone;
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
