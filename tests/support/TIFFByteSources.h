#pragma once

#include "imagefiles/TIFFByteSource.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <utility>

// Byte sources that tests and the fuzzer hand the TIFF reader.

// A forward-only stream: an open stdio stream that it does not own (a
// pipe), or any function that reads the next bytes. Seeking forwards reads
// and drops the bytes between; seeking backwards fails. It stands for the
// camera-raw decoder's output, which the reader can only take in order.
class CStreamByteSource : public CTIFFByteSource {
public:
    // Reads up to n bytes into p; returns how many (0 at the end or on an error).
    using tReader = std::function<std::size_t(void* p, std::size_t n)>;

    explicit CStreamByteSource(std::FILE* pStream)
        : m_reader([pStream](void* p, std::size_t n) { return pStream ? std::fread(p, 1, n, pStream) : 0; })
    {}
    explicit CStreamByteSource(tReader reader) : m_reader(std::move(reader)) {}

    bool Seek(std::uint64_t nOffset) override
    {
        if (nOffset < m_nPos)
            return false;
        unsigned char buffer[4096];
        while (m_nPos < nOffset) {
            const std::size_t nWant =
                static_cast<std::size_t>(std::min<std::uint64_t>(sizeof buffer, nOffset - m_nPos));
            if (ReadBytes(buffer, nWant) == 0)
                return false;
        }
        return true;
    }
    std::uint64_t Tell() const override { return m_nPos; }
    std::uint64_t GetLength() const override { return kUnknownLength; }
    std::size_t ReadBytes(void* pData, std::size_t nBytes) override
    {
        if (!m_reader || nBytes == 0)
            return 0;
        const std::size_t nRead = std::min(m_reader(pData, nBytes), nBytes);
        m_nPos += nRead;
        return nRead;
    }

private:
    tReader m_reader;
    std::uint64_t m_nPos = 0;
};

// Bytes in memory that the source does not own.
class CMemoryByteSource : public CTIFFByteSource {
public:
    CMemoryByteSource(const std::uint8_t* pData, std::size_t nBytes) : m_pData(pData), m_nBytes(nBytes) {}

    bool Seek(std::uint64_t nOffset) override
    {
        if (nOffset > m_nBytes)
            return false;
        m_nPos = static_cast<std::size_t>(nOffset);
        return true;
    }
    std::uint64_t Tell() const override { return m_nPos; }
    std::uint64_t GetLength() const override { return m_nBytes; }
    std::size_t ReadBytes(void* pData, std::size_t nBytes) override
    {
        const std::size_t n = std::min(nBytes, m_nBytes - m_nPos);
        if (n != 0)
            std::memcpy(pData, m_pData + m_nPos, n);
        m_nPos += n;
        return n;
    }

private:
    const std::uint8_t* m_pData;
    std::size_t m_nBytes;
    std::size_t m_nPos = 0;
};
