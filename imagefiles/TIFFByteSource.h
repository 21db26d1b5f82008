#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>

// Where the TIFF reader takes its bytes from: a file, or a stream such as
// the output of a camera-raw decoder read from a pipe, which can only be
// read forwards and whose length is not known. The reader asks for
// directory values in ascending order of their offsets, so a forward-only
// source serves every file whose values follow its directory.
class CTIFFByteSource {
public:
    static constexpr std::uint64_t kUnknownLength = std::numeric_limits<std::uint64_t>::max();

    virtual ~CTIFFByteSource() = default;

    // Moves to an absolute offset; false when the source cannot get there
    // (beyond the end, or backwards in a forward-only stream).
    virtual bool Seek(std::uint64_t nOffset) = 0;
    virtual std::uint64_t Tell() const = 0;
    // Length in bytes, or kUnknownLength for a stream.
    virtual std::uint64_t GetLength() const = 0;
    // Reads up to n bytes; returns how many were read (0 at the end or on
    // an error). A pipe may deliver fewer bytes than asked for.
    virtual std::size_t ReadBytes(void* pData, std::size_t nBytes) = 0;
    // The file's path, for messages; empty for a stream.
    virtual std::filesystem::path GetFilePath() const { return {}; }
    virtual bool IsSeekable() const { return GetLength() != kUnknownLength; }

    // Reads exactly n bytes, with as many ReadBytes calls as it takes;
    // false when a call delivers nothing.
    bool ReadFully(void* pData, std::size_t nBytes);
};

// A file opened by path for reading.
class CFileByteSource : public CTIFFByteSource {
public:
    explicit CFileByteSource(std::filesystem::path path);
    bool IsOpen() const { return m_pFile != nullptr; }

    bool Seek(std::uint64_t nOffset) override;
    std::uint64_t Tell() const override { return m_nPos; }
    std::uint64_t GetLength() const override { return m_nLength; }
    std::size_t ReadBytes(void* pData, std::size_t nBytes) override;
    std::filesystem::path GetFilePath() const override { return m_path; }

private:
    struct tCloser {
        void operator()(std::FILE* pFile) const { std::fclose(pFile); }
    };
    std::filesystem::path m_path;
    std::unique_ptr<std::FILE, tCloser> m_pFile;
    std::uint64_t m_nLength = 0;
    std::uint64_t m_nPos = 0;
};
