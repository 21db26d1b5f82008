#include "imagefiles/RAWImage.h"

#include "imagedata/BayerPatterns.h"
#include "imagedata/ImageDesc.h"
#include "platform/ProgramPath.h"
#include "platform/TextPath.h"

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <cmath>
#include <iostream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr const char* kDecoderName = "dcraw";

// The first three blank-separated numbers of the text into the multipliers;
// missing or unreadable ones leave theirs as they were.
void ParseMultipliers(std::string_view text, double (&mult)[3])
{
    int nIndex = 0;
    while (nIndex < 3 && !text.empty()) {
        const auto start = text.find_first_not_of(" \t");
        if (start == std::string_view::npos)
            break;
        text.remove_prefix(start);
        const auto end = text.find_first_of(" \t");
        const std::string_view piece = text.substr(0, end);
        double d = 0.0;
        const auto [ptr, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), d);
        if (ec == std::errc() && ptr == piece.data() + piece.size() && std::isfinite(d))
            mult[nIndex] = d;
        ++nIndex;
        text.remove_prefix(piece.size());
    }
}

// The last line of the text that holds more than blanks, without its line
// end and capped at 500 bytes, so that a chatty decoder cannot fill a box.
std::string LastErrorLine(std::string_view text)
{
    constexpr std::string_view kBlanks = " \t\r\n";
    const auto last = text.find_last_not_of(kBlanks);
    if (last == std::string_view::npos)
        return {};
    text = text.substr(0, last + 1);
    const auto lineEnd = text.find_last_of("\r\n");
    if (lineEnd != std::string_view::npos)
        text.remove_prefix(lineEnd + 1);
    text.remove_prefix(std::min(text.size(), text.find_first_not_of(" \t")));
    // Cut before a character, never inside one.
    std::size_t nLength = std::min<std::size_t>(text.size(), 500);
    while (nLength < text.size() && nLength > 0 && (static_cast<unsigned char>(text[nLength]) & 0xC0) == 0x80)
        --nLength;
    return std::string(text.substr(0, nLength));
}

}  // namespace

fs::path FindRawDecoder(const tCoreSettings& settings, const fs::path& programFolder, std::string_view strPathList)
{
    if (!settings.strRawDecoderPath.empty()) {
        // The user named a decoder: that one or none, never another.
        std::error_code ec;
        const fs::path named = fs::absolute(PathFromUtf8(settings.strRawDecoderPath), ec);
        return !ec && IsExecutableFile(named) ? named : fs::path();
    }
    if (!programFolder.empty()) {
        fs::path beside = programFolder / kDecoderName;
        if (beside.is_absolute() && IsExecutableFile(beside))
            return beside;
    }
    return FindExecutableOnPath(kDecoderName, strPathList);
}

fs::path FindRawDecoder(const tCoreSettings& settings)
{
    const char* pszPath = std::getenv("PATH");
    return FindRawDecoder(settings, ProgramFilePath().parent_path(), pszPath ? pszPath : "");
}

bool CRawIdentifyParser::Feed(std::string_view text)
{
    m_nTotal += text.size();
    if (m_nTotal > kMaxTextBytes)
        return false;
    m_strPending.append(text);
    std::size_t nStart = 0;
    for (;;) {
        const auto lf = m_strPending.find('\n', nStart);
        if (lf == std::string::npos)
            break;
        std::string_view line(m_strPending.data() + nStart, lf - nStart);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        ParseLine(line);
        nStart = lf + 1;
    }
    m_strPending.erase(0, nStart);
    return true;
}

void CRawIdentifyParser::ParseLine(std::string_view line)
{
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0)
        return;
    const std::string_view key = line.substr(0, colon);
    // The value follows ": ".
    const std::string_view value = line.substr(std::min(line.size(), colon + 2));
    if (key == "Filter pattern") {
        m_Identity.nBayerPattern = GetBayerPattern(value.substr(0, 5));
    } else if (key == "Daylight multipliers") {
        ParseMultipliers(value, m_Identity.dMult);
    } else if (key == "Camera multipliers") {
        ParseMultipliers(value, m_Identity.dMult);
        if (m_Identity.dMult[1] != 0.0) {
            m_Identity.dMult[0] /= m_Identity.dMult[1];
            m_Identity.dMult[2] /= m_Identity.dMult[1];
            m_Identity.dMult[1] = 1.0;
        }
    }
}

bool CDecoderByteSource::Seek(std::uint64_t nOffset)
{
    // The bytes behind the position have gone by: a reader that wants them
    // gets a failure, never the wrong bytes.
    if (nOffset < m_nConsumed)
        return false;
    char buffer[4096];
    while (m_nConsumed < nOffset) {
        const std::uint64_t nLeft = nOffset - m_nConsumed;
        const std::size_t nWant = nLeft < sizeof buffer ? static_cast<std::size_t>(nLeft) : sizeof buffer;
        if (ReadBytes(buffer, nWant) == 0)
            return false;
    }
    return true;
}

std::size_t CDecoderByteSource::ReadBytes(void* pData, std::size_t nBytes)
{
    if (nBytes == 0)
        return 0;
    std::size_t nRead = 0;
    const CChildProcess::tReadResult result = m_Decoder.ReadOutput(pData, nBytes, nRead, m_Timeout);
    if (result == CChildProcess::tReadResult::TimedOut)
        m_bTimedOut = true;
    if (result != CChildProcess::tReadResult::Data)
        return 0;
    m_nConsumed += nRead;
    return nRead;
}

CRAWImage::CRAWImage(fs::path path, IFileImageStore& image, IAppServices& app) : CTIFFImage(std::move(path), image, app)
{}

bool CRAWImage::Fail(std::string strWhy)
{
    m_strLastError = std::move(strWhy);
    // Whatever state the decoder is in, it goes now and is reaped.
    m_Decoder.Kill();
    return false;
}

bool CRAWImage::StartDecoder(const std::vector<std::string>& args, CChildProcess::tErrorStream errorStream)
{
    if (m_DecoderPath.empty())
        m_DecoderPath = FindRawDecoder(m_pApp->Settings());
    if (m_DecoderPath.empty())
        return Fail("No camera-raw decoder was found");
    tLogSink sink = m_LogSink;
    if (!sink)
        sink = [](std::string_view line) { std::clog << "Raw decoder: " << line << '\n'; };
    if (!m_Decoder.Start(m_DecoderPath, args, std::move(sink), errorStream))
        return Fail(m_Decoder.LastError());
    return true;
}

bool CRAWImage::FinishDecoder()
{
    m_Decoder.CloseOutput();
    if (!m_Decoder.Wait(m_Timeouts.exit))
        return Fail("The camera-raw decoder did not end");
    const auto nExit = m_Decoder.ExitCode();
    if (nExit == 0)
        return true;
    m_strLastError = m_Decoder.WasSignalled()
                         ? std::string("The camera-raw decoder was killed")
                         : "The camera-raw decoder failed with exit code " + std::to_string(nExit.value_or(-1));
    // The decoder's last line on standard error says why (a file it does
    // not know, a damaged file): the user sees it with the failure.
    if (const std::string strSaid = LastErrorLine(m_Decoder.ErrorText()); !strSaid.empty())
        m_strLastError += ": " + strSaid;
    return false;
}

int CRAWImage::Read(int nReread)
{
    m_strLastError.clear();
    std::error_code ec;
    // Always an absolute path: the decoder must never take a file name that
    // begins with '-' for an option.
    m_RawPath = fs::absolute(m_path, ec);
    if (ec || m_RawPath.empty()) {
        Fail("The camera-raw file has no usable path");
        return 0;
    }
    if (!nReread && !Identify())
        return 0;
    return Decode() ? 1 : 0;
}

bool CRAWImage::Identify()
{
    if (m_RawPath.empty())
        m_RawPath = fs::absolute(m_path);
    // The decoder writes its identify lines to standard output or standard
    // error, depending on its version: both are read, as one text.
    if (!StartDecoder({"-i", "-v", m_RawPath.string()}, CChildProcess::tErrorStream::WithOutput))
        return false;
    CImageDesc& desc = *m_pDesc;
    tRawIdentity identity;
    identity.nBayerPattern = desc.m_nBayerPattern;
    for (int i = 0; i < 3; ++i)
        identity.dMult[i] = desc.m_dMult[i];
    CRawIdentifyParser parser(identity);
    char buffer[4096];
    for (;;) {
        std::size_t nRead = 0;
        const auto result = m_Decoder.ReadOutput(buffer, sizeof buffer, nRead, m_Timeouts.identifyRead);
        if (result == CChildProcess::tReadResult::End)
            break;
        if (result != CChildProcess::tReadResult::Data)
            return Fail("The camera-raw decoder's identification: " + m_Decoder.LastError());
        if (!parser.Feed(std::string_view(buffer, nRead)))
            return Fail("The camera-raw decoder's identification is too long");
    }
    if (!FinishDecoder())
        return false;
    desc.m_nBayerPattern = identity.nBayerPattern;
    for (int i = 0; i < 3; ++i)
        desc.m_dMult[i] = identity.dMult[i];
    if (identity.nBayerPattern < 0) {
        m_strLastError = "The camera-raw decoder reports no colour-filter pattern";
        return false;
    }
    return true;
}

bool CRAWImage::Decode()
{
    if (m_RawPath.empty())
        m_RawPath = fs::absolute(m_path);
    if (!StartDecoder({"-D", "-4", "-T", "-c", "-t", "0", m_RawPath.string()}, CChildProcess::tErrorStream::Separate))
        return false;
    // The TIFF reader fills the numbers and texts of the description; the
    // pattern and multipliers are the identify run's.
    CImageDesc& desc = *m_pDesc;
    const int nPattern = desc.m_nBayerPattern;
    double dMult[3];
    for (int i = 0; i < 3; ++i)
        dMult[i] = desc.m_dMult[i];

    CDecoderByteSource source(m_Decoder, m_RawPath, m_Timeouts.decodeRead);
    const int nOk = ReadImage(source, 0);
    desc.m_nBayerPattern = nPattern;
    for (int i = 0; i < 3; ++i)
        desc.m_dMult[i] = dMult[i];
    if (!nOk)
        return Fail(source.TimedOut() ? "The camera-raw decoder wrote nothing within the time allowed"
                                      : "The camera-raw decoder's TIFF could not be read");
    if (desc.m_nChannels != 1 || desc.m_nBits != 16)
        return Fail("The camera-raw decoder's TIFF is not one 16-bit channel");

    // Whatever follows the TIFF is drained, so that the decoder is not cut
    // off by a broken pipe while it writes its last bytes.
    char buffer[4096];
    std::uint64_t nTrailing = 0;
    for (;;) {
        std::size_t nRead = 0;
        const auto result = m_Decoder.ReadOutput(buffer, sizeof buffer, nRead, m_Timeouts.decodeRead);
        if (result == CChildProcess::tReadResult::End)
            break;
        if (result != CChildProcess::tReadResult::Data)
            return Fail("The camera-raw decoder did not finish its output: " + m_Decoder.LastError());
        nTrailing += nRead;
        if (nTrailing > kMaxTrailingBytes)
            return Fail("The camera-raw decoder wrote too much after its TIFF");
    }
    return FinishDecoder();
}
