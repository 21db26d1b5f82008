/*
 * Chooses the Bayer pattern and colour multipliers of a raw image from an array of candidates and
 * writes them to the FITS parameters, the description and the matrix. ResetRawParameters clears
 * the array before the sources fill their slots, ReadRawParameters supplies a candidate from a
 * text file found by climbing the folders, and ApplyRawParameters puts the first complete one into
 * force. The two setters change the values afterwards. WriteRawParametersTemplate goes the other
 * way and adds a commented line, in the syntax ParseRawParmsLine reads, to the file in the image's
 * folder.
 */
#include "documents/RawParms.h"

#include "imagedata/BayerPatterns.h"
#include "imagedata/FileTypes.h"
#include "imagedata/Text.h"
#include "imagedata/ImageDesc.h"
#include "imagedata/ImageMx.h"
#include "platform/SafeFileWriter.h"
#include "platform/TextPath.h"

#include <charconv>
#include <cmath>
#include <fstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;

namespace {

bool EqualNoCase(std::string_view a, std::string_view b)
{
    return a.size() == b.size() && ToLowerAscii(a) == ToLowerAscii(b);
}

// A decimal number filling the whole field, with a decimal point whatever
// the locale; 0 for anything else (a comma, trailing text, infinity).
double ParseMultiplier(std::string_view strField)
{
    // from_chars takes a minus sign but no plus, so a leading '+' is dropped first and "+1.5"
    // gives 1.5.
    if (!strField.empty() && strField.front() == '+')
        strField.remove_prefix(1);
    double d = 0.0;
    const char* pEnd = strField.data() + strField.size();
    const auto [ptr, ec] = std::from_chars(strField.data(), pEnd, d, std::chars_format::fixed);
    // "1,5" parses as 1 and stops at the comma, so only the pointer test refuses it; "inf" parses
    // without error and only isfinite refuses it.
    if (ec != std::errc() || ptr != pEnd || !std::isfinite(d))
        return 0.0;
    return d;
}

// The file's lines, without their line ends (LF or CR LF); nothing when it
// cannot be read.
std::optional<std::vector<std::string>> ReadLines(const fs::path& path)
{
    std::error_code ec;
    // With an error code this returns false for a missing or unreachable path instead of throwing,
    // and it also turns away a folder of that name.
    if (!fs::is_regular_file(path, ec))
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::vector<std::string> lines;
    std::string line;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(line);
    }
    // getline ends the loop at the end of the file and on a read error alike; bad() tells them
    // apart. WriteRawParametersTemplate rewrites the file from these lines, so a partly read file
    // must not pass for a whole one.
    if (in.bad())
        return std::nullopt;
    return lines;
}

std::string FormatFixed6(double d)
{
    char buffer[64];
    // The point and six decimals leave 57 characters for the rest; a longer number makes to_chars
    // fail and is written as zero.
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::fixed, 6);
    return ec == std::errc() ? std::string(buffer, ptr) : std::string("0.000000");
}

}  // namespace

bool IsCompleteRawParms(const tRawParms& parms)
{
    // Candidates come from files and settings: a pattern outside the four
    // or a multiplier that is negative, infinite or NaN counts as unset.
    const double d = parms.dBayerPattern;
    // Exact comparison also refuses a fraction such as 1.5, which the cast to int in
    // ApplyRawParameters would turn into pattern 1.
    if (!(d == 0.0 || d == 1.0 || d == 2.0 || d == 3.0))
        return false;
    for (double dMult : parms.dMult)
        if (!(dMult > 0.0) || !std::isfinite(dMult))
            return false;
    return true;
}

void ApplyRawParameters(const tRawParms (&candidates)[RawParmsCount], bool bForce, CFITSParms& fitsParms,
                        CImageDesc& desc, CImageMx* pMx)
{
    if (!bForce && desc.m_nBayerPattern == -1)
        return;
    // Mode 1 holds unless a complete candidate raises it to 2. Without one, the pattern and
    // multipliers already in the FITS parameters stay as they were.
    fitsParms.m_nGreyOpenMode = 1;
    if (const tRawParms* pParms = FirstCompleteRawParms(candidates)) {
        fitsParms.m_nGreyOpenMode = 2;
        fitsParms.m_nBayerPattern = static_cast<int>(pParms->dBayerPattern);
        desc.m_nBayerPattern = fitsParms.m_nBayerPattern;
        for (int i = 0; i < 3; ++i) {
            fitsParms.m_dMult[static_cast<std::size_t>(i)] = pParms->dMult[i];
            desc.m_dMult[i] = pParms->dMult[i];
        }
    }
    // This has to follow the copying above, because the matrix takes its values from the
    // description.
    if (pMx)
        pMx->SetBayerParms(desc, true);
}

bool SetBayerPattern(int nPattern, CFITSParms& fitsParms, CImageDesc& desc, CImageMx* pMx)
{
    // The FITS parameters alone decide whether the pattern is new; on false neither the
    // description nor the matrix is written.
    if (nPattern == fitsParms.m_nBayerPattern)
        return false;
    fitsParms.m_nBayerPattern = nPattern;
    desc.m_nBayerPattern = nPattern;
    if (pMx)
        pMx->m_nBayerPattern = nPattern;
    return true;
}

bool SetColorMultipliers(double dRed, double dGreen, double dBlue, CFITSParms& fitsParms, CImageDesc& desc,
                         CImageMx* pMx)
{
    const double mult[3] = {dRed, dGreen, dBlue};
    if (mult[0] == fitsParms.m_dMult[0] && mult[1] == fitsParms.m_dMult[1] && mult[2] == fitsParms.m_dMult[2])
        return false;
    for (int i = 0; i < 3; ++i) {
        fitsParms.m_dMult[static_cast<std::size_t>(i)] = mult[i];
        desc.m_dMult[i] = mult[i];
        if (pMx)
            pMx->m_dMult[i] = mult[i];
    }
    return true;
}

void ResetRawParameters(tRawParms (&candidates)[RawParmsCount], const tCoreSettings& settings)
{
    // Every slot is cleared, so this has to run before the other sources fill theirs.
    for (tRawParms& parms : candidates)
        parms = tRawParms{};
    // The settings are copied unchecked; IsCompleteRawParms judges them later, and their last
    // place in the array means that any other complete source wins.
    if (settings.nFITSGreyscaleOpenMode == 2) {
        tRawParms& fromSettings = candidates[RawParmsSettings];
        fromSettings.dBayerPattern = settings.nBayerArray;
        fromSettings.dMult[0] = settings.dCameraMultR;
        fromSettings.dMult[1] = settings.dCameraMultG;
        fromSettings.dMult[2] = settings.dCameraMultB;
    }
}

const tRawParms* FirstCompleteRawParms(const tRawParms (&candidates)[RawParmsCount])
{
    // The result points into the caller's array, so it must not outlive the array, and refilling a
    // slot changes what it points to.
    for (const tRawParms& parms : candidates)
        if (IsCompleteRawParms(parms))
            return &parms;
    return nullptr;
}

std::string RawParmsFileExt(const fs::path& path)
{
    return GetFileExt(PathToUtf8(path));
}

std::optional<tRawParms> ParseRawParmsLine(std::string_view strLine, std::string_view strExt)
{
    if (strExt.empty())
        return std::nullopt;
    // Everything from the first '#' on is dropped, so a template line counts as blank until its
    // '#' is removed, and a remark may follow the values.
    const auto comment = strLine.find('#');
    if (comment != std::string_view::npos)
        strLine = strLine.substr(0, comment);

    // Fields between ';', trimmed; empty ones do not count.
    std::vector<std::string_view> fields;
    while (!strLine.empty()) {
        // In the last field semi is npos, which substr takes as "up to the end".
        const auto semi = strLine.find(';');
        const std::string_view field = TrimBlanks(strLine.substr(0, semi));
        if (!field.empty())
            fields.push_back(field);
        if (semi == std::string_view::npos)
            break;
        strLine.remove_prefix(semi + 1);
    }
    if (fields.empty())
        return std::nullopt;

    std::string_view strLineExt = fields[0];
    // ".nef" and "nef" mean the same. A lone '.' becomes empty here and is refused below.
    if (strLineExt.front() == '.')
        strLineExt.remove_prefix(1);
    if (strLineExt.empty() || !EqualNoCase(strLineExt, strExt))
        return std::nullopt;

    tRawParms parms;
    const int nPattern = fields.size() > 1 ? GetBayerPattern(fields[1]) : -1;
    if (nPattern < 0)
        return std::nullopt;
    parms.dBayerPattern = nPattern;
    // Fields 2 to 4 are red, green and blue, and later ones are ignored. As empty fields were
    // dropped, "nef; RG/GB; ; 1; 1.5" has only two multipliers left and is refused.
    for (int i = 0; i < 3; ++i) {
        const std::size_t nField = 2 + static_cast<std::size_t>(i);
        parms.dMult[i] = nField < fields.size() ? ParseMultiplier(fields[nField]) : 0.0;
        if (!(parms.dMult[i] > 0.0))
            return std::nullopt;
    }
    return parms;
}

bool ReadRawParameters(const fs::path& imagePath, tRawParms& candidate)
{
    candidate = tRawParms{};
    const std::string strExt = RawParmsFileExt(imagePath);
    if (strExt.empty())
        return false;
    std::error_code ec;
    // The path is made absolute so that the climb can go above the working folder; a bare
    // "m31.nef" has no parent folder of its own.
    fs::path folder = fs::absolute(imagePath, ec);
    if (ec)
        return false;
    folder = folder.parent_path();
    for (;;) {
        if (const auto lines = ReadLines(folder / RawParmsFileName)) {
            // The first valid line wins, so a later one for the same extension has no effect. A
            // file without one does not end the search.
            for (const std::string& line : *lines) {
                if (const auto parms = ParseRawParmsLine(line, strExt)) {
                    candidate = *parms;
                    return true;
                }
            }
        }
        fs::path parent = folder.parent_path();
        // The parent of a root folder is the root itself; without this test the loop would never
        // end there.
        if (parent.empty() || parent == folder)
            return false;
        folder = std::move(parent);
    }
}

std::string RawParmsTemplateLine(std::string_view strExt, int nBayerPattern, const double (&mult)[3])
{
    if (nBayerPattern < 0 || nBayerPattern > 3)
        return {};
    // The extension is put in lower case so that M31.NEF and m31.nef with equal values give the
    // same line, which WriteRawParametersTemplate can then find in the file.
    std::string strLine = "#." + ToLowerAscii(strExt) + "; " + GetBayerName(nBayerPattern);
    for (double d : mult) {
        strLine += "; ";
        strLine += FormatFixed6(d);
    }
    return strLine;
}

bool WriteRawParametersTemplate(const fs::path& imagePath, int nBayerPattern, int nBitsPerSample,
                                const double (&mult)[3])
{
    const std::string strExt = RawParmsFileExt(imagePath);
    if (nBayerPattern < 0 || nBayerPattern > 3 || strExt.empty() || nBitsPerSample == 8)
        return false;
    const fs::path folder = imagePath.parent_path();
    if (folder.empty())
        return false;
    fs::path target = folder / RawParmsFileName;
    const std::string strTemplate = RawParmsTemplateLine(strExt, nBayerPattern, mult);

    std::error_code ec;
    // A link stays a link: the file it names is the one rewritten.
    if (fs::is_symlink(target, ec)) {
        target = fs::weakly_canonical(target, ec);
        if (ec)
            return false;
    }
    std::vector<std::string> kept;
    std::optional<fs::perms> oldPerms;
    const fs::file_status status = fs::status(target, ec);
    // A missing file skips this block, and the new one then holds just the header and the template
    // line.
    if (fs::exists(status)) {
        if (!fs::is_regular_file(status))
            return false;
        // A read-only file is the user's choice: leave it alone.
        if ((status.permissions() & fs::perms::owner_write) == fs::perms::none)
            return false;
        oldPerms = status.permissions();
        // An existing file that cannot be read ends the call; going on would replace it without
        // its lines.
        const auto lines = ReadLines(target);
        if (!lines)
            return false;
        for (const std::string& line : *lines) {
            // Only an identical line counts: the same extension with other multipliers, or with
            // its '#' removed, gets a further template line.
            if (line == strTemplate)
                return false;
            if (line.rfind("# Uncomment", 0) == 0)
                continue;
            kept.push_back(line);
        }
        if (!kept.empty() && kept.back().empty())
            kept.pop_back();
    }

    // The new file is written beside the old one and replaces it only when
    // complete, so a failed write never loses the user's lines.
    CSafeFileWriter writer(target);
    if (!writer.IsOpen())
        return false;
    // Each line ends in a plain LF. ReadLines removed any CR, so a file with CR LF line ends is
    // converted.
    auto writeLine = [&](std::string_view line) {
        return writer.Write(line.data(), line.size()) && writer.Write("\n", 1);
    };
    if (!writeLine(RawParmsHeaderLine))
        return false;
    for (const std::string& line : kept)
        if (!writeLine(line))
            return false;
    if (!writeLine(strTemplate))
        return false;
    // The permissions go on the temporary file before Commit, so that they arrive together with
    // the new content. A failure here lands in ec and does not stop the write.
    if (oldPerms)
        fs::permissions(writer.TempPath(), *oldPerms, ec);
    return writer.Commit();
}
