#pragma once

#include "imagefiles/TIFFByteSource.h"
#include "imagefiles/TIFFImage.h"
#include "platform/AppSeam.h"
#include "platform/ChildProcess.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

// Camera-raw files are decoded by an external program, dcraw, run twice as
// a child process: "-i -v FILE" identifies the camera (Bayer pattern and
// colour multipliers), "-D -4 -T -c -t 0 FILE" writes the undemosaiced
// sensor data as a 16-bit TIFF to standard output, which is read straight
// from the pipe. The identify text is read from standard output and
// standard error together, as one text; while decoding, standard error is
// kept apart from the TIFF and logged.

// The decoder to run: the settings' decoder path when one is set (an
// executable file, or nothing), else "dcraw" in the program's folder, else
// "dcraw" in an absolute folder of the PATH list. Empty when none is found.
std::filesystem::path FindRawDecoder(const tCoreSettings& settings, const std::filesystem::path& programFolder,
                                     std::string_view strPathList);
// The same for this program's folder and PATH.
std::filesystem::path FindRawDecoder(const tCoreSettings& settings);

// What the identify run tells: the pattern (-1 none) and the red, green and
// blue multipliers.
struct tRawIdentity {
    int nBayerPattern = -1;
    double dMult[3] = {1.0, 1.0, 1.0};
};

// Reads the identify run's text as it arrives: lines "key: value" ending in
// LF or CR LF. "Filter pattern" sets the pattern, "Daylight multipliers"
// and "Camera multipliers" the multipliers (the camera's normalised to
// green 1); a later line overrides an earlier one, other keys are ignored,
// and text after the last line end is never read.
class CRawIdentifyParser {
public:
    // The identify text is small; more than this is no identify text.
    static constexpr std::size_t kMaxTextBytes = 1 << 20;

    explicit CRawIdentifyParser(tRawIdentity& identity) : m_Identity(identity) {}

    // False once the text has passed kMaxTextBytes.
    bool Feed(std::string_view text);
    void ParseLine(std::string_view line);

private:
    tRawIdentity& m_Identity;
    std::string m_strPending;
    std::size_t m_nTotal = 0;
};

// The decoder's standard output as a forward-only byte source for the TIFF
// reader. A seek forwards reads and drops the bytes between; a seek
// backwards fails, since the bytes are gone. Every read waits at most the
// time-out for the decoder to write.
class CDecoderByteSource : public CTIFFByteSource {
public:
    CDecoderByteSource(CChildProcess& decoder, std::filesystem::path rawPath, std::chrono::milliseconds timeout)
        : m_Decoder(decoder), m_RawPath(std::move(rawPath)), m_Timeout(timeout)
    {}

    bool Seek(std::uint64_t nOffset) override;
    std::uint64_t Tell() const override { return m_nConsumed; }
    std::uint64_t GetLength() const override { return kUnknownLength; }
    std::size_t ReadBytes(void* pData, std::size_t nBytes) override;
    std::filesystem::path GetFilePath() const override { return m_RawPath; }

    // True when a read failed because the decoder wrote nothing in time.
    bool TimedOut() const { return m_bTimedOut; }

private:
    CChildProcess& m_Decoder;
    std::filesystem::path m_RawPath;
    std::chrono::milliseconds m_Timeout;
    std::uint64_t m_nConsumed = 0;
    bool m_bTimedOut = false;
};

// The file-image handler of camera-raw files: a TIFF handler whose input is
// the decoder's output. The result is a one-channel 16-bit image with the
// Bayer pattern and multipliers of the identify run. Camera-raw documents
// are saved in another format, so the TIFF writer is never used on them.
class CRAWImage : public CTIFFImage {
public:
    using tLogSink = std::function<void(std::string_view)>;

    // How long the decoder may stay silent while its output is read, and
    // how long it may take to end once its output is complete.
    struct tTimeouts {
        std::chrono::milliseconds identifyRead{30000};
        std::chrono::milliseconds decodeRead{120000};
        std::chrono::milliseconds exit{10000};
    };
    // Bytes after the TIFF that are drained so that the decoder can end
    // normally; more than this ends the decode.
    static constexpr std::uint64_t kMaxTrailingBytes = 64 << 20;

    CRAWImage(std::filesystem::path path, IFileImageStore& image, IAppServices& app);

    int Read(int nReread) override;

    // The decoder to run; by default FindRawDecoder with the settings.
    void SetDecoderPath(std::filesystem::path path) { m_DecoderPath = std::move(path); }
    void SetTimeouts(const tTimeouts& timeouts) { m_Timeouts = timeouts; }
    // Receives each line that the decoder writes to standard error; by
    // default they go to the program's log (std::clog).
    void SetLogSink(tLogSink sink) { m_LogSink = std::move(sink); }

    // Why the last read failed (for the log; the document shows its own
    // message).
    const std::string& LastError() const { return m_strLastError; }
    std::string FailureText() const override { return m_strLastError; }

    // Runs the identify step alone into the description.
    bool Identify();
    // Runs the decode step alone.
    bool Decode();

private:
    bool StartDecoder(const std::vector<std::string>& args, CChildProcess::tErrorStream errorStream);
    // Waits for the decoder to end and checks its exit code; kills it when
    // it does not end in time.
    bool FinishDecoder();
    bool Fail(std::string strWhy);

    std::filesystem::path m_DecoderPath;
    std::filesystem::path m_RawPath;  // absolute path of the raw file
    CChildProcess m_Decoder;
    tTimeouts m_Timeouts;
    tLogSink m_LogSink;
    std::string m_strLastError;
};
