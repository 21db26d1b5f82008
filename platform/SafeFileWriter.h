#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>

// Writes a file so that a failed or interrupted write never destroys the file
// it replaces: the data go to a new temporary file in the target's folder
// (same file system, hidden name), and only Commit() moves it over the
// target, after the data have been flushed to disk. A writer destroyed
// without a successful Commit() removes its temporary file and leaves the
// target as it was.
//
// - A target the user could not write (read-only, or another user's file
//   without write permission) is refused, although the folder would allow
//   the rename: IsOpen() is false.
// - A symbolic link is saved through: the file it names is replaced (the
//   temporary file is made beside that file) and the link stays.
// - A file with more than one name (hard links) keeps them all: once the
//   complete data are on disk in the temporary file, they are copied into
//   the file in place, its space reserved first, and the temporary file is
//   removed. A rename would give only this name the new data. Before the
//   copy starts, a journal beside the file names the complete temporary
//   file; a save killed during the copy is finished from it by the next
//   save of the same file, or by FinishInterruptedSaves() at the program's
//   next start when a journal folder is set, so that every name ends with
//   the whole new data.
// - Temporary files that a killed save of the same target left behind are
//   removed when the writer is made; those of a save still under way are
//   locked by it and stay.
// - Every failure keeps its reason (ErrorText), for the caller's message.
class CSafeFileWriter {
public:
    explicit CSafeFileWriter(std::filesystem::path target);
    ~CSafeFileWriter();
    CSafeFileWriter(const CSafeFileWriter&) = delete;
    CSafeFileWriter& operator=(const CSafeFileWriter&) = delete;

    // False when the target is refused or the temporary file could not be
    // created.
    bool IsOpen() const { return m_pFile != nullptr; }
    // False once any write or seek has failed; Commit() then refuses.
    bool Good() const { return m_pFile != nullptr && !m_bFailed; }

    // The open temporary file, for code that writes through stdio itself
    // (a library's stdio destination). Errors it meets are seen by Commit().
    std::FILE* Stream() const { return m_pFile.get(); }
    // The file that is replaced: the target with its symbolic links followed.
    const std::filesystem::path& TargetPath() const { return m_target; }
    const std::filesystem::path& TempPath() const { return m_temp; }

    bool Write(const void* pData, std::size_t nBytes);
    bool Seek(std::uint64_t nOffset);

    // Flushes, syncs and closes the temporary file and puts it in the
    // target's place. Returns false (and removes the temporary file) on any
    // failure.
    bool Commit();
    // Drops the temporary file; the target is untouched.
    void Abandon();

    // Why the writer failed, as text for the user's message: what failed and
    // the system's reason ("Writing the file failed: No space left on
    // device", "The file cannot be created: Permission denied"), or "The
    // file is write-protected."; empty while all is well.
    const std::string& ErrorText() const { return m_strError; }

    // The name of the hidden temporary file for a target name: the name
    // after a '.', then '.', eight random characters and ".tmp", all within
    // the file-name limit. A name too long for that is cut and given a
    // digest of the whole name, so that the temporary files of different
    // long names are never taken for each other.
    static std::string TempStem(const std::string& strName, std::size_t nNameMax);

    // The folder where every in-place copy under way leaves a pointer to its
    // journal, for FinishInterruptedSaves(). Unset, only the next save of the
    // same file finishes an interrupted copy.
    static void SetJournalFolder(const std::filesystem::path& folder);
    // Finishes the in-place copies that a killed save left, as the journal
    // folder lists them; those of saves still under way are left to them.
    // Returns how many were finished.
    static int FinishInterruptedSaves();

private:
    struct tCloser {
        void operator()(std::FILE* pFile) const { std::fclose(pFile); }
    };
    // A second descriptor of the temporary file that holds its lock until
    // the file is in place or removed (closing the stream alone would let
    // another save take it for a leftover).
    class CLockFd {
    public:
        CLockFd() = default;
        ~CLockFd() { Reset(); }
        CLockFd(const CLockFd&) = delete;
        CLockFd& operator=(const CLockFd&) = delete;
        void Reset(int nFd = -1);
        int Get() const { return m_nFd; }

    private:
        int m_nFd = -1;
    };
    bool Fail(std::string strWhy);
    bool FailErrno(const char* pszWhat, int nErr);
    bool ReplaceInPlace();
    bool WriteJournal(const std::filesystem::path& journal, std::uint64_t nSize, int nTargetFd);

    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    std::string m_strStem;  // the hidden name stem of the target's temporary files
    std::unique_ptr<std::FILE, tCloser> m_pFile;
    CLockFd m_Lock;
    bool m_bFailed = false;
    bool m_bKeepLinks = false;  // the target has other names: written in place
    std::string m_strError;
};
