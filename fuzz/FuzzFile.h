#pragma once

// A scratch file for fuzz targets whose reader takes a path: the input is
// written to it before each run. It lives in memory (/dev/shm) where the
// system has that, and goes when the fuzzer ends.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

#include <unistd.h>

class CFuzzFile {
public:
    explicit CFuzzFile(const char* pszSuffix)
    {
        std::error_code ec;
        const std::filesystem::path base = std::filesystem::is_directory("/dev/shm", ec)
                                               ? std::filesystem::path("/dev/shm")
                                               : std::filesystem::temp_directory_path(ec);
        m_path = base / ("qm-fuzz-" + std::to_string(::getpid()) + "-" + std::to_string(s_nNext++) + pszSuffix);
    }
    ~CFuzzFile()
    {
        std::error_code ec;
        std::filesystem::remove(m_path, ec);
    }
    CFuzzFile(const CFuzzFile&) = delete;
    CFuzzFile& operator=(const CFuzzFile&) = delete;

    const std::filesystem::path& Path() const { return m_path; }

    // Replaces the file's contents; aborts when it cannot (the run would
    // test nothing).
    void Write(const std::uint8_t* pData, std::size_t nSize) const
    {
        std::FILE* pFile = std::fopen(m_path.c_str(), "wb");
        if (!pFile || (nSize != 0 && std::fwrite(pData, 1, nSize, pFile) != nSize) || std::fclose(pFile) != 0)
            std::abort();
    }

private:
    inline static int s_nNext = 0;
    std::filesystem::path m_path;
};
