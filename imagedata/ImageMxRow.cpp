#include "imagedata/ImageMxRow.h"

#include <stdexcept>

// The base class's setters and appenders do nothing: each concrete row
// overrides only those of its own sample width.
void CImageMxRow::SetWord(int, std::uint16_t) {}
void CImageMxRow::SetByte(int, std::uint8_t) {}
void CImageMxRow::AppendWord(std::uint16_t) {}
void CImageMxRow::AppendByte(std::uint8_t) {}

void CImageMxRowChar::SetSize(int n)
{
    m_samples.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
}

void CImageMxRowChar::SetWord(int i, std::uint16_t)
{
    // The index is still checked, as for every setter.
    (void)m_samples.at(Index(i));
}

void CImageMxRowChar::RemoveAll()
{
    m_samples.release();
}

void CImageMxRowShort::SetSize(int n)
{
    m_samples.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
}

void CImageMxRowShort::SetByte(int i, std::uint8_t)
{
    (void)m_samples.at(Index(i));
}

void CImageMxRowShort::RemoveAll()
{
    m_samples.release();
}
