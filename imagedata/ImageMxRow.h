#pragma once

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>
#include <memory>
#include <stdexcept>
#include <type_traits>
#include <utility>

// The samples of one row, held like a vector. The storage is the row's own
// zeroed block, or its part of one block that the matrix allocated for many
// rows at once (CImageMx::SetDimensions does so: one allocation instead of
// one per row, and pages first touched by whichever thread fills each row).
// A row in the matrix's block does not own its samples: the matrix keeps
// the block for as long as any of its rows lies in it. Either way a row can
// grow, shrink and free its samples on its own; a row that grows beyond its
// room moves to storage of its own. New samples are always 0.
//
// Sixteen bytes a row: very narrow images have millions of rows, and what
// each row costs beside its samples is what such an image costs.
template <class T>
class CRowSamples {
public:
    // At most this many samples in one row.
    static constexpr std::size_t kMaxSamples = 0x7FFFFFFF;

    CRowSamples() = default;
    explicit CRowSamples(std::size_t n) { resize(n); }
    // n samples at p, inside a block that somebody else keeps; the room
    // for them holds what they are to be (0 where nothing was written).
    static CRowSamples InBlock(T* p, std::size_t n)
    {
        CRowSamples samples;
        if (n > kMaxSamples)
            throw std::bad_alloc();
        samples.m_p = p;
        samples.m_n = static_cast<std::uint32_t>(n);
        samples.m_nCap = static_cast<std::uint32_t>(n);
        return samples;
    }
    CRowSamples(const CRowSamples& other) { *this = other; }
    CRowSamples& operator=(const CRowSamples& other)
    {
        if (this != &other && other.m_n == 0) {
            release();
        } else if (this != &other) {
            CRowSamples copy;
            copy.Grow(other.m_n);
            std::memcpy(copy.m_p, other.m_p, other.m_n * sizeof(T));
            copy.m_n = other.m_n;
            *this = std::move(copy);
        }
        return *this;
    }
    CRowSamples(CRowSamples&& other) noexcept
        : m_p(std::exchange(other.m_p, nullptr)),
          m_n(std::exchange(other.m_n, 0u)),
          m_nCap(other.m_nCap),
          m_bOwned(other.m_bOwned)
    {
        other.m_nCap = 0;
        other.m_bOwned = 0;
    }
    CRowSamples& operator=(CRowSamples&& other) noexcept
    {
        if (this != &other) {
            Free();
            m_p = std::exchange(other.m_p, nullptr);
            m_n = std::exchange(other.m_n, 0u);
            m_nCap = other.m_nCap;
            m_bOwned = other.m_bOwned;
            other.m_nCap = 0;
            other.m_bOwned = 0;
        }
        return *this;
    }
    ~CRowSamples() { Free(); }

    std::size_t size() const noexcept { return m_n; }
    std::size_t capacity() const noexcept { return m_nCap; }
    bool empty() const noexcept { return m_n == 0; }
    // False for samples inside a block that somebody else keeps.
    bool owned() const noexcept { return m_bOwned != 0; }
    T* data() noexcept { return m_p; }
    const T* data() const noexcept { return m_p; }
    T& operator[](std::size_t i) noexcept { return m_p[i]; }
    const T& operator[](std::size_t i) const noexcept { return m_p[i]; }
    T& at(std::size_t i)
    {
        if (i >= m_n)
            throw std::out_of_range("row sample index");
        return m_p[i];
    }
    const T& at(std::size_t i) const { return const_cast<CRowSamples*>(this)->at(i); }

    // Samples already there keep their values; new ones are 0.
    void resize(std::size_t n)
    {
        if (n > m_nCap)
            Grow(n);
        else if (n > m_n)
            std::fill(m_p + m_n, m_p + n, T{0});  // the room may hold samples cut off earlier
        m_n = static_cast<std::uint32_t>(n);
    }
    void push_back(T v)
    {
        if (m_n == m_nCap)
            Grow(std::max<std::size_t>(16, 2 * std::size_t{m_nCap}));
        m_p[m_n++] = v;
    }
    // Frees the samples (size 0).
    void release() noexcept { *this = CRowSamples(); }

private:
    void Free() noexcept
    {
        if (m_bOwned)
            std::free(m_p);
    }
    // Moves the samples into zeroed storage of their own with room for nCap.
    void Grow(std::size_t nCap)
    {
        if (nCap > kMaxSamples)
            throw std::bad_alloc();
        T* p = static_cast<T*>(std::calloc(std::max<std::size_t>(nCap, 1), sizeof(T)));
        if (p == nullptr)
            throw std::bad_alloc();
        // Every sample fits (nCap is larger than the room so far); the bound
        // says so to the compiler too.
        const std::size_t nKeep = std::min<std::size_t>(m_n, nCap);
        if (nKeep)
            std::memcpy(p, m_p, nKeep * sizeof(T));
        Free();
        m_p = p;
        m_nCap = static_cast<std::uint32_t>(nCap);
        m_bOwned = 1;
    }

    T* m_p = nullptr;
    std::uint32_t m_n = 0;
    std::uint32_t m_nCap : 31 = 0;
    std::uint32_t m_bOwned : 1 = 0;
};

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
    virtual bool IsWordRow() const = 0;

protected:
    CImageMxRow() = default;
    CImageMxRow(const CImageMxRow&) = default;
    CImageMxRow& operator=(const CImageMxRow&) = default;
};

// A row of 8-bit (T = std::uint8_t, CImageMxRowChar) or 16-bit
// (T = std::uint16_t, CImageMxRowShort) samples. A setter or appender of
// the other width stores nothing, though a setter still checks its index.
template <class T>
class CImageMxRowOf final : public CImageMxRow {
    static_assert(std::is_same_v<T, std::uint8_t> || std::is_same_v<T, std::uint16_t>);
    static constexpr bool kWord = sizeof(T) == 2;

public:
    CImageMxRowOf() = default;
    explicit CImageMxRowOf(int n) : m_samples(n > 0 ? static_cast<std::size_t>(n) : 0) {}
    explicit CImageMxRowOf(CRowSamples<T> samples) : m_samples(std::move(samples)) {}

    bool IsWordRow() const override { return kWord; }
    int GetSize() const override { return static_cast<int>(m_samples.size()); }
    void SetSize(int n) override { m_samples.resize(n > 0 ? static_cast<std::size_t>(n) : 0); }
    std::uint8_t GetByte(int i) const override
    {
        if constexpr (kWord)
            return static_cast<std::uint8_t>(m_samples.at(Index(i)) >> 8);
        else
            return m_samples.at(Index(i));
    }
    std::uint16_t GetWord(int i) const override { return m_samples.at(Index(i)); }
    unsigned GetUInt(int i) const override { return m_samples.at(Index(i)); }
    void SetByte(int i, std::uint8_t nValue) override { Store(i, nValue); }
    void SetWord(int i, std::uint16_t nValue) override { Store(i, nValue); }
    void RemoveAll() override { m_samples.release(); }
    void AppendByte(std::uint8_t nValue) override
    {
        if constexpr (!kWord)
            m_samples.push_back(nValue);
    }
    void AppendWord(std::uint16_t nValue) override
    {
        if constexpr (kWord)
            m_samples.push_back(nValue);
    }

    // The samples themselves, for typed loops.
    T* Data() { return m_samples.data(); }
    const T* Data() const { return m_samples.data(); }
    CRowSamples<T>& Samples() { return m_samples; }
    const CRowSamples<T>& Samples() const { return m_samples; }

private:
    // A negative index becomes a huge one, which at() refuses.
    static std::size_t Index(int i) { return static_cast<std::size_t>(static_cast<std::ptrdiff_t>(i)); }

    // Stores a sample of the row's own width; the index is checked either way.
    template <class V>
    void Store(int i, V nValue)
    {
        T& sample = m_samples.at(Index(i));
        if constexpr (std::is_same_v<V, T>)
            sample = nValue;
        else
            (void)sample, (void)nValue;
    }

    CRowSamples<T> m_samples;
};

using CImageMxRowChar = CImageMxRowOf<std::uint8_t>;
using CImageMxRowShort = CImageMxRowOf<std::uint16_t>;
