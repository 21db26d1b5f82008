/*
 * Keeps the settings file as a list of sections in memory: the constructor reads it once, the
 * reads answer from that list and the writes change only the list. Flush puts the whole list back
 * on disk when something changed, and the destructor flushes once more. Loading also settles
 * whether the file may be replaced at all, and every later flush obeys that. Numbers and binary
 * blocks are converted to and from text at the outer methods, so the list holds nothing but
 * strings.
 */
#include "app/FileProfileStore.h"

#include "app/SettingsFile.h"
#include "platform/SafeFileWriter.h"

#include <wx/base64.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unordered_map>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

struct CFileProfileStore::tImpl {
    fs::path file;
    // The list keeps the order in which it is written back. Both indexes below hold positions in
    // it, not pointers, so appending is harmless, but removing or reordering entries calls for a
    // new Index().
    std::vector<tSettingsSection> sections;
    std::unordered_map<std::string, std::size_t> sectionIndex;
    std::vector<std::unordered_map<std::string, std::size_t>> keyIndex;
    bool bDirty = false;
    bool bWritable = true;  // false: something that is no settings file stands in its place
    std::string strProblem;

    explicit tImpl(fs::path path) : file(std::move(path)) { Load(); }

    void Load();
    // emplace leaves an existing entry alone, so if a section or key stands twice in the list,
    // lookups find the first one. With a key at positions 0 and 3, Find and Set both use 0, and
    // the entry at 3 stays in the list untouched.
    void Index()
    {
        sectionIndex.clear();
        keyIndex.assign(sections.size(), {});
        for (std::size_t s = 0; s < sections.size(); ++s) {
            sectionIndex.emplace(sections[s].strName, s);
            for (std::size_t k = 0; k < sections[s].entries.size(); ++k)
                keyIndex[s].emplace(sections[s].entries[k].first, k);
        }
    }
    // The pointer leads into the list itself and holds only until the next Set or Load; the
    // readers copy or convert the value at once.
    const std::string* Find(std::string_view strSection, std::string_view strKey) const
    {
        const auto itSection = sectionIndex.find(std::string(strSection));
        if (itSection == sectionIndex.end())
            return nullptr;
        const auto& keys = keyIndex[itSection->second];
        const auto itKey = keys.find(std::string(strKey));
        return itKey == keys.end() ? nullptr : &sections[itSection->second].entries[itKey->second].second;
    }
    // True means the value is in memory, not on disk; it is also returned when the file may not be
    // written. An empty section or key name is refused.
    bool Set(std::string_view strSection, std::string_view strKey, std::string strValue)
    {
        if (strSection.empty() || strKey.empty())
            return false;
        // The current size is the position the new section is about to get, so the index entry
        // must be made before the push_back. The key below follows the same pattern: with 4
        // entries present, a new key is indexed as 4 and then appended there.
        auto [itSection, bNewSection] = sectionIndex.try_emplace(std::string(strSection), sections.size());
        if (bNewSection) {
            sections.push_back({std::string(strSection), {}});
            keyIndex.emplace_back();
        }
        const std::size_t s = itSection->second;
        auto [itKey, bNewKey] = keyIndex[s].try_emplace(std::string(strKey), sections[s].entries.size());
        if (bNewKey) {
            sections[s].entries.emplace_back(std::string(strKey), std::move(strValue));
            bDirty = true;
        } else if (std::string& old = sections[s].entries[itKey->second].second; old != strValue) {
            // Storing an equal value leaves bDirty as it was, so a run that changes nothing does
            // not rewrite the file.
            old = std::move(strValue);
            bDirty = true;
        }
        return true;
    }
    bool Flush()
    {
        // Comes before the dirty test, so a store that cannot be written reports failure even when
        // nothing is pending.
        if (!bWritable)
            return false;
        if (!bDirty)
            return true;
        const std::string bytes = FormatSettingsFile(sections);
        CSafeFileWriter writer(file);
        if (!writer.Write(bytes.data(), bytes.size()) || !writer.Commit())
            return false;
        // Cleared only after a successful commit; after a failure the changes stay pending and the
        // next Flush tries again.
        bDirty = false;
        return true;
    }
};

void CFileProfileStore::tImpl::Load()
{
    const std::string strShown = file.string();
    // Opened without waiting: a pipe in the file's place must not hold the
    // program up.
    const int nFd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (nFd < 0) {
        // A missing file is the normal first start: the store stays empty, writable and clean, and
        // the file appears with the first flush after a change. Any other error bars writing,
        // since a file that exists but cannot be read would otherwise be replaced by defaults.
        if (errno != ENOENT) {
            strProblem = "The settings file \"" + strShown + "\" cannot be read (" + std::strerror(errno) +
                         "); the default settings are used, and the file is left as it is.";
            bWritable = false;
        }
        return;
    }
    // Closes the descriptor on every way out of Load; it has to stay open past the parsing,
    // because the backup reads from it again.
    struct tClose {
        int nFd;
        ~tClose() { ::close(nFd); }
    } close{nFd};
    struct stat st {};
    // The check is made on the open descriptor, not the path, so what is tested is exactly what is
    // read afterwards.
    if (::fstat(nFd, &st) != 0 || !S_ISREG(st.st_mode)) {
        strProblem = "The settings file \"" + strShown + "\" is " +
                     (S_ISDIR(st.st_mode) ? "a folder" : "not a plain file") +
                     "; the default settings are used, and they are not kept after this run.";
        bWritable = false;
        return;
    }
    ::fcntl(nFd, F_SETFL, ::fcntl(nFd, F_GETFL) & ~O_NONBLOCK);
    std::string bytes;
    // One byte beyond the limit tells a file that just fits from one that is too large: nGot
    // reaches the limit plus 1 only for the latter.
    bytes.resize(kSettingsFileMaxBytes + 1);
    std::size_t nGot = 0;
    while (nGot < bytes.size()) {
        const ssize_t n = ::read(nFd, bytes.data() + nGot, bytes.size() - nGot);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            strProblem = "The settings file \"" + strShown + "\" cannot be read (" + std::strerror(errno) +
                         "); the default settings are used, and the file is left as it is.";
            bWritable = false;
            return;
        }
        if (n == 0)
            break;
        nGot += static_cast<std::size_t>(n);
    }
    bytes.resize(nGot);
    const bool bTooLarge = nGot > kSettingsFileMaxBytes;
    if (bTooLarge) {
        // Only whole lines of the part read count.
        const std::size_t nLastLine = bytes.rfind('\n', kSettingsFileMaxBytes - 1);
        bytes.resize(nLastLine == std::string::npos ? 0 : nLastLine + 1);
    }
    tSettingsFileContents contents = ParseSettingsFile(bytes);
    sections = std::move(contents.sections);
    Index();
    if (!bTooLarge && !contents.nBadLine)
        return;

    // The file as it was is kept beside it before anything replaces it.
    const fs::path backup = fs::path(file.string() + ".bad");
    // The copy is read from the start of the file again, since bytes may have been cut short.
    // Commit is reached only when every read and write succeeded, so bKept stands for a complete
    // copy.
    bool bKept = ::lseek(nFd, 0, SEEK_SET) == 0;
    if (bKept) {
        CSafeFileWriter writer(backup);
        std::vector<char> buffer(std::size_t{1} << 16);
        for (;;) {
            const ssize_t n = ::read(nFd, buffer.data(), buffer.size());
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0) {
                bKept = false;
                break;
            }
            if (n == 0)
                break;
            if (!writer.Write(buffer.data(), static_cast<std::size_t>(n))) {
                bKept = false;
                break;
            }
        }
        bKept = bKept && writer.Commit();
    }
    // The size is rounded to the nearest MB: 5,000,000 bytes give 5. nBadLine can be dereferenced
    // in the other branch, because the early return above has ruled out a file that is neither too
    // large nor damaged.
    const std::string strWhat =
        bTooLarge
            ? "is far larger than settings are (" + std::to_string((st.st_size + 512 * 1024) / (1024 * 1024)) + " MB)"
            : "is damaged at line " + std::to_string(*contents.nBadLine) + " (" + contents.strBadReason + ")";
    if (bKept) {
        strProblem = "The settings file \"" + strShown + "\" " + strWhat +
                     ". The settings that could be read are used; the file has been kept as \"" + backup.string() +
                     "\" and is written anew.";
        bDirty = true;  // written anew, so that the next start finds it sound
    } else {
        strProblem = "The settings file \"" + strShown + "\" " + strWhat +
                     ". The settings that could be read are used; the file could not be kept as \"" + backup.string() +
                     "\", so it is left as it is.";
        bWritable = false;
    }
}

CFileProfileStore::CFileProfileStore(const std::filesystem::path& file) : m_pImpl(std::make_unique<tImpl>(file)) {}

// The result is dropped here; a caller that must know whether the settings reached the disk calls
// Flush itself beforehand.
CFileProfileStore::~CFileProfileStore()
{
    m_pImpl->Flush();
}

std::filesystem::path CFileProfileStore::DefaultFile()
{
    // With HOME unset or empty the file is taken from the current directory.
    const char* pszHome = std::getenv("HOME");
    return std::filesystem::path(pszHome && *pszHome ? pszHome : ".") / ".QuenMark";
}

const std::string& CFileProfileStore::Problem() const
{
    return m_pImpl->strProblem;
}

std::optional<int> CFileProfileStore::ReadInt(std::string_view strSection, std::string_view strKey) const
{
    const std::string* pValue = m_pImpl->Find(strSection, strKey);
    if (pValue == nullptr || pValue->empty())
        return std::nullopt;
    // strtol sets errno only on failure, so an old value must be cleared first.
    errno = 0;
    char* pEnd = nullptr;
    const long n = std::strtol(pValue->c_str(), &pEnd, 10);
    // The whole text must be a number within int: "12" gives 12, while "12px" stops early and
    // 3000000000 is too large, and both read as no value.
    if (errno != 0 || pEnd != pValue->c_str() + pValue->size() || n < INT_MIN || n > INT_MAX)
        return std::nullopt;
    return static_cast<int>(n);
}

std::optional<std::string> CFileProfileStore::ReadString(std::string_view strSection, std::string_view strKey) const
{
    const std::string* pValue = m_pImpl->Find(strSection, strKey);
    if (pValue == nullptr)
        return std::nullopt;
    return *pValue;
}

std::optional<std::vector<std::uint8_t>> CFileProfileStore::ReadBinary(std::string_view strSection,
                                                                       std::string_view strKey) const
{
    const std::string* pValue = m_pImpl->Find(strSection, strKey);
    if (pValue == nullptr)
        return std::nullopt;
    const std::string& strText = *pValue;
    size_t nErrPos = 0;
    const wxMemoryBuffer buf = wxBase64Decode(strText.data(), strText.size(), wxBase64DecodeMode_Strict, &nErrPos);
    // A failed decoding yields an empty buffer, so only the text tells it from a stored empty
    // block, which is returned as an empty vector.
    if (buf.GetDataLen() == 0 && !strText.empty())
        return std::nullopt;  // not base64
    const auto* p = static_cast<const std::uint8_t*>(buf.GetData());
    return std::vector<std::uint8_t>(p, p + buf.GetDataLen());
}

bool CFileProfileStore::WriteInt(std::string_view strSection, std::string_view strKey, int nValue)
{
    return m_pImpl->Set(strSection, strKey, std::to_string(nValue));
}

bool CFileProfileStore::WriteString(std::string_view strSection, std::string_view strKey, std::string_view strValue)
{
    return m_pImpl->Set(strSection, strKey, std::string(strValue));
}

bool CFileProfileStore::WriteBinary(std::string_view strSection, std::string_view strKey,
                                    std::span<const std::uint8_t> data)
{
    // Equal bytes encode to equal text, so Set's comparison also recognises an unchanged block.
    return m_pImpl->Set(strSection, strKey, wxBase64Encode(data.data(), data.size()).utf8_string());
}

bool CFileProfileStore::Flush()
{
    return m_pImpl->Flush();
}
