#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

// A regular file opened for reading at given offsets. Reads do not move a
// shared file position, so any number of threads may read one file at once
// (the image readers convert bands of a large image on several threads).
class CReadOnlyFile {
public:
    // Opens the file; IsOpen() is false when it cannot be opened or is not
    // a regular file (a folder, a device, a pipe).
    explicit CReadOnlyFile(const std::filesystem::path& path);
    ~CReadOnlyFile();
    CReadOnlyFile(const CReadOnlyFile&) = delete;
    CReadOnlyFile& operator=(const CReadOnlyFile&) = delete;

    bool IsOpen() const { return m_bOpen; }
    // The file's size when it was opened.
    std::uint64_t Size() const { return m_nSize; }

    // Reads up to nBytes from nOffset into pData and returns how many were
    // read: all of them unless the file ends first or a read fails.
    std::size_t ReadAt(std::uint64_t nOffset, void* pData, std::size_t nBytes) const;

private:
#ifdef _WIN32
    void* m_hFile = nullptr;
#else
    int m_nFd = -1;
#endif
    bool m_bOpen = false;
    std::uint64_t m_nSize = 0;
};
