#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>

// Writes a file so that a failed or interrupted write never destroys the file
// it replaces: the data go to a new temporary file in the target's folder
// (same file system, hidden name), and only Commit() moves it over the
// target, after the data have been flushed to disk. A writer destroyed
// without a successful Commit() removes its temporary file and leaves the
// target as it was.
class CSafeFileWriter {
public:
    explicit CSafeFileWriter(std::filesystem::path target);
    ~CSafeFileWriter();
    CSafeFileWriter(const CSafeFileWriter&) = delete;
    CSafeFileWriter& operator=(const CSafeFileWriter&) = delete;

    // False when the temporary file could not be created.
    bool IsOpen() const { return m_pFile != nullptr; }
    // False once any write or seek has failed; Commit() then refuses.
    bool Good() const { return m_pFile != nullptr && !m_bFailed; }

    // The open temporary file, for code that writes through stdio itself
    // (a library's stdio destination). Errors it meets are seen by Commit().
    std::FILE* Stream() const { return m_pFile; }
    const std::filesystem::path& TargetPath() const { return m_target; }
    const std::filesystem::path& TempPath() const { return m_temp; }

    bool Write(const void* pData, std::size_t nBytes);
    bool Seek(std::uint64_t nOffset);
    bool SeekEnd();
    std::uint64_t Tell() const;

    // Flushes, syncs and closes the temporary file and renames it over the
    // target. Returns false (and removes the temporary file) on any failure.
    bool Commit();
    // Drops the temporary file; the target is untouched.
    void Abandon();

private:
    std::filesystem::path m_target;
    std::filesystem::path m_temp;
    std::FILE* m_pFile = nullptr;
    bool m_bFailed = false;
};
