/*
 * Delivers bytes to the TIFF reader, gathering short reads into full ones and, for a file on disk,
 * keeping the length and position itself so that Tell and GetLength need no system call.
 */
#include "imagefiles/TIFFByteSource.h"

#include <system_error>

bool CTIFFByteSource::ReadFully(void* pData, std::size_t nBytes)
{
    auto* p = static_cast<unsigned char*>(pData);
    while (nBytes > 0) {
        const std::size_t nRead = ReadBytes(p, nBytes);
        if (nRead == 0)
            return false;
        p += nRead;
        nBytes -= nRead;
    }
    return true;
}

CFileByteSource::CFileByteSource(std::filesystem::path path) : m_path(std::move(path))
{
#ifdef _WIN32
    m_pFile.reset(_wfopen(m_path.c_str(), L"rb"));
#else
    m_pFile.reset(std::fopen(m_path.c_str(), "rb"));
#endif
    if (!m_pFile)
        return;
    std::error_code ec;
    const auto nSize = std::filesystem::file_size(m_path, ec);
    // A file whose size cannot be told is closed again, since Seek tests offsets against that
    // size.
    if (ec)
        m_pFile.reset();
    else
        m_nLength = nSize;
}

bool CFileByteSource::Seek(std::uint64_t nOffset)
{
    // The C library would accept a seek past the end; here it fails at once, while an offset equal
    // to the length is allowed.
    if (!m_pFile || nOffset > m_nLength)
        return false;
#ifdef _WIN32
    const int nRc = _fseeki64(m_pFile.get(), static_cast<long long>(nOffset), SEEK_SET);
#else
    const int nRc = fseeko(m_pFile.get(), static_cast<off_t>(nOffset), SEEK_SET);
#endif
    if (nRc != 0)
        return false;
    m_nPos = nOffset;
    return true;
}

std::size_t CFileByteSource::ReadBytes(void* pData, std::size_t nBytes)
{
    if (!m_pFile)
        return 0;
    const std::size_t nRead = std::fread(pData, 1, nBytes, m_pFile.get());
    m_nPos += nRead;
    return nRead;
}
