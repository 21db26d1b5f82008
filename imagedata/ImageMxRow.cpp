#include "imagedata/ImageMxRow.h"

// The base class's setters and appenders do nothing; CImageMxRowOf
// overrides them for its own sample width.
void CImageMxRow::SetWord(int, std::uint16_t) {}
void CImageMxRow::SetByte(int, std::uint8_t) {}
void CImageMxRow::AppendWord(std::uint16_t) {}
void CImageMxRow::AppendByte(std::uint8_t) {}
