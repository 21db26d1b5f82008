#pragma once

#include <cstdint>
#include <vector>

// One row of an image's samples, all channels of a pixel side by side.
// The virtual interface serves file readers and writers and code that does
// not care about the sample width. Loops over many samples should use the
// typed rows' Data() (through CImageMx::RowBytes/RowWords) instead: one
// check per row, no virtual call per sample.
//
// The getters and setters check the index and throw std::out_of_range for
// a sample outside 0 to GetSize() - 1.
class CImageMxRow {
public:
    virtual ~CImageMxRow() = default;

    virtual int GetSize() const = 0;
    // Resizes to n samples; samples already there keep their values, new ones are 0.
    virtual void SetSize(int n) = 0;
    // The sample as 8 bits: the byte of an 8-bit row, the high byte of a 16-bit one.
    virtual std::uint8_t GetByte(int i) const = 0;
    // The sample as a 16-bit value; an 8-bit sample is not scaled (0 to 255).
    virtual std::uint16_t GetWord(int i) const = 0;
    virtual unsigned GetUInt(int i) const = 0;
    // Stores a 16-bit sample; an 8-bit row ignores it.
    virtual void SetWord(int i, std::uint16_t nValue);
    // Stores an 8-bit sample; a 16-bit row ignores it.
    virtual void SetByte(int i, std::uint8_t nValue);
    // Frees every sample (size 0).
    virtual void RemoveAll() = 0;
    // Appends a 16-bit sample; an 8-bit row ignores it.
    virtual void AppendWord(std::uint16_t nValue);
    // Appends an 8-bit sample; a 16-bit row ignores it.
    virtual void AppendByte(std::uint8_t nValue);

    // True for a row of 16-bit samples (CImageMxRowShort).
    bool IsWordRow() const { return m_bWordRow; }

protected:
    explicit CImageMxRow(bool bWordRow) : m_bWordRow(bWordRow) {}
    CImageMxRow(const CImageMxRow&) = default;
    CImageMxRow& operator=(const CImageMxRow&) = default;

private:
    bool m_bWordRow;
};

// A row of 8-bit samples.
class CImageMxRowChar final : public CImageMxRow {
public:
    CImageMxRowChar() : CImageMxRow(false) {}
    explicit CImageMxRowChar(int n) : CImageMxRow(false), m_samples(n > 0 ? n : 0) {}

    int GetSize() const override { return static_cast<int>(m_samples.size()); }
    void SetSize(int n) override;
    std::uint8_t GetByte(int i) const override { return m_samples.at(Index(i)); }
    std::uint16_t GetWord(int i) const override { return m_samples.at(Index(i)); }
    unsigned GetUInt(int i) const override { return m_samples.at(Index(i)); }
    void SetByte(int i, std::uint8_t nValue) override { m_samples.at(Index(i)) = nValue; }
    void SetWord(int i, std::uint16_t nValue) override;
    void RemoveAll() override;
    void AppendByte(std::uint8_t nValue) override { m_samples.push_back(nValue); }

    // The samples themselves, for typed loops.
    std::uint8_t* Data() { return m_samples.data(); }
    const std::uint8_t* Data() const { return m_samples.data(); }
    std::vector<std::uint8_t>& Samples() { return m_samples; }
    const std::vector<std::uint8_t>& Samples() const { return m_samples; }

private:
    // A negative index becomes a huge one, which at() refuses.
    static std::size_t Index(int i) { return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i)); }

    std::vector<std::uint8_t> m_samples;
};

// A row of 16-bit samples.
class CImageMxRowShort final : public CImageMxRow {
public:
    CImageMxRowShort() : CImageMxRow(true) {}
    explicit CImageMxRowShort(int n) : CImageMxRow(true), m_samples(n > 0 ? n : 0) {}

    int GetSize() const override { return static_cast<int>(m_samples.size()); }
    void SetSize(int n) override;
    std::uint8_t GetByte(int i) const override
    {
        return static_cast<std::uint8_t>(m_samples.at(Index(i)) >> 8);
    }
    std::uint16_t GetWord(int i) const override { return m_samples.at(Index(i)); }
    unsigned GetUInt(int i) const override { return m_samples.at(Index(i)); }
    void SetWord(int i, std::uint16_t nValue) override { m_samples.at(Index(i)) = nValue; }
    void SetByte(int i, std::uint8_t nValue) override;
    void RemoveAll() override;
    void AppendWord(std::uint16_t nValue) override { m_samples.push_back(nValue); }

    std::uint16_t* Data() { return m_samples.data(); }
    const std::uint16_t* Data() const { return m_samples.data(); }
    std::vector<std::uint16_t>& Samples() { return m_samples; }
    const std::vector<std::uint16_t>& Samples() const { return m_samples; }

private:
    static std::size_t Index(int i) { return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i)); }

    std::vector<std::uint16_t> m_samples;
};
