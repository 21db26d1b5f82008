#pragma once

#include "documents/DocServices.h"
#include "imagefiles/FITSDesc.h"
#include "imagefiles/FileImage.h"
#include "platform/AppSeam.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

class CQuenMarkDocModel;

// ---- File-type filters ------------------------------------------------------

// One entry of a file dialog's type list: its label and its extensions
// (with their dots).
struct tFileFilter {
    std::string strLabel;
    std::vector<std::string> extensions;
};

// The Open dialog's list: 1 "All formats", 2 TIFF, 3 JPEG, 4 FITS, 5 Camera
// Raw (1-based, as the option panel counts them); the camera-raw entries come
// from the settings' suffix list (";.nef;.cr2").
std::vector<tFileFilter> OpenFileFilters(std::string_view strRawSuffixes);
// The Save As list: the document's own type first, then the other types in
// the order TIFF, JPEG, FITS; a Bayer image is offered FITS only. The
// document's own extension (lower case, without its dot) leads its entry.
std::vector<tFileFilter> SaveFileFilters(tImageFileType nOwnType, bool bBayer, std::string_view strOwnExt = {});
// The patterns of an entry, each extension lower-case and upper-case
// ("*.tif;*.TIF;*.tiff;*.TIFF"): file choosers that match by case would
// otherwise hide IMG_0001.NEF.
std::string FilterPatterns(const tFileFilter& filter);
// A wildcard text "label|patterns|label|patterns...".
std::string FilterWildcard(const std::vector<tFileFilter>& filters);

// ---- The Open dialog's option panel --------------------------------------

// What a control of the Open panel says of itself when asked: the FITS
// choices explain where their defaults come from. None for a control that
// leaves F1 to the file dialog; "" for one that takes it without a text of
// its own.
std::optional<std::string> OpenControlHelp(std::string_view strControl);

// The option panel of the Open dialog. Its choices go into the application's
// current open parameters (the open request) as the user makes them.
class COpenOptionsModel {
public:
    enum tKind : int { KindNone = 0, KindAll = 1, KindTIFF = 2, KindJPEG = 3, KindFITS = 4, KindRaw = 5 };
    enum tFits16 : int { Fits16Default = 0, Fits16Grey = 1, Fits16Raw = 2 };

    // Shown and enabled controls for the current kind.
    struct tControls {
        bool bFITSGroups = false;        // origin, integer and single-channel groups
        bool bDefaultBehaviour = false;  // "Default &behavior"
        bool bRawButton = false;         // "Set ra&w parameters ..." shown
        bool bRawButtonEnabled = false;
        bool bDisplayCache = false;
        bool bSuffixButton = false;
    };

    COpenOptionsModel(const tCoreSettings& settings, tOpenRequest& current);

    int ImageType() const { return m_nImageType; }  // 0 Default, 1 Normal, 2 Dark, 3 Flat, 4 Bias
    int AxisOrigin() const { return m_nAxisOrigin; }
    int IntegerChoice() const { return m_nInteger; }  // 0 Signed, 1 Unsigned
    int Fits16Choice() const { return m_nFits16; }
    bool DefaultBehaviour() const { return m_bDefaultBehaviour; }
    bool DisplayCache() const { return m_bDisplayCache; }
    int Kind() const { return m_nKind; }
    tControls Controls() const;
    // The image type the opened images take: -1 for Default, else a
    // tImageType.
    int OpenImageType() const { return m_nImageType == 0 ? -1 : m_nImageType - 1; }

    // The selected filter (1-based) with the current file name; a file name
    // typed or chosen while "All formats" is selected.
    void SetFilterIndex(int nIndex, std::string_view strFileName);
    void FileNameChanged(std::string_view strFileName);

    void ChooseImageType(int nType) { m_nImageType = nType; }
    void SetDisplayCache(bool bOn);
    void ChooseAxisOrigin(int nOrigin);
    void ChooseInteger(int nChoice);
    // True when the raw-parameters editor must open now.
    bool ChooseFits16(int nChoice);
    bool SetDefaultBehaviour(bool bOn);

    // The pattern and multipliers that the raw-parameters editor starts from.
    int RawStartPattern() const { return m_nSettingsPattern; }
    std::array<double, 3> RawStartMultipliers() const { return m_settingsMult; }
    // The raw-parameters editor ended: OK with its values, or Cancel, which
    // undoes the choice that opened it.
    void RawParmsEnded(bool bOk, int nPattern, const std::array<double, 3>& mult);

private:
    int KindOfName(std::string_view strFileName, bool bAllKinds) const;

    tOpenRequest& m_current;
    std::string m_strRawSuffixes;
    int m_nSettingsPattern;
    std::array<double, 3> m_settingsMult;
    CFITSParms m_parms;
    int m_nKind = KindNone;
    int m_nFilter = KindAll;
    int m_nImageType = 0;
    int m_nAxisOrigin = 0;
    int m_nInteger = 0;
    int m_nFits16 = Fits16Default;
    bool m_bDefaultBehaviour = true;
    bool m_bDisplayCache = false;
};

// ---- The Save As dialog's option panel ------------------------------------

// What the Save As panel hands to the document when a name was chosen.
struct tSaveAsChoices {
    int nDataToSave = 0;  // 0 whole image, 1 inside the stars mask, 2 outside it
    int nJPEGQuality = 75;
    int nAxisOrigin = 0;
    int nColourLayout = 0;
    CFITSDesc header;  // the edited copy of the document's header
};

// A name was chosen in Save As: the document takes the JPEG quality or the
// FITS origin, colour layout and edited header when the name is of that
// type. (The part of the image to write goes with the save request.)
void ApplySaveAsChoices(CQuenMarkDocModel& doc, const std::filesystem::path& chosen, const tSaveAsChoices& choices);

// The option panel of the Save As dialog over a copy of the document's
// FITS header.
class CSaveOptionsModel {
public:
    static constexpr const char* MsgBadQuality = "Enter a positive integer at most 100";

    struct tDocInfo {
        tImageFileType nFileType = ImageFileTIFF;  // camera raw counts as TIFF here
        int nChannels = 1;
        bool bDataToSaveList = false;  // stars located and not a whole-image-only save
        int nJPEGQuality = 75;         // the settings' "JPEG quality"
        CFITSDesc header;              // copy of the document's header with its parameters
    };
    CSaveOptionsModel(tDocInfo info);
    // The panel for a document.
    // bWholeImageOnly: the save may not write a part of the image.
    static tDocInfo InfoOf(const CQuenMarkDocModel& doc, int nSettingsQuality, bool bWholeImageOnly = false);

    // The filter index (1-based) of each type in this dialog's list.
    int FilterIndexOf(tImageFileType nType) const;
    void SetFilterIndex(int nIndex) { m_nKind = nIndex; }
    bool ShowJPEGControls() const { return m_nKind == FilterIndexOf(ImageFileJPEG); }
    bool ShowFITSControls() const { return m_nKind == FilterIndexOf(ImageFileFITS); }
    bool ColourLayoutEnabled() const { return m_info.nChannels != 1; }
    // "Normal", "Stars only", "Background only", or nothing.
    std::vector<std::string> DataToSaveItems() const;
    void ChooseDataToSave(int nChoice) { m_nDataToSave = nChoice; }

    // The quality edit changed. True when the text stands; false when it was
    // replaced by the accepted quality (with a message when strMessage is
    // set after the call).
    struct tQualityCheck {
        bool bAccepted = true;
        std::string strMessage;
        std::string strRestored;  // the text put back, when not accepted
    };
    tQualityCheck EditQuality(const std::string& strText);
    // The spin arrows, after the same check of the text.
    tQualityCheck Spin(bool bUp, const std::string& strText);
    int Quality() const { return m_nQuality; }

    void ChooseAxisOrigin(int nOrigin);
    void ChooseColourLayout(int nLayout);
    int AxisOrigin() const { return m_info.header.Parms().m_nAxisOrigin; }
    int ColourLayout() const { return m_info.header.Parms().m_nColourLayout; }

    // The header copy that the header editor edits; OK replaces it.
    const CFITSDesc& Header() const { return m_info.header; }
    void SetHeader(CFITSDesc edited) { m_info.header = std::move(edited); }

    tSaveAsChoices Choices() const;

private:
    tDocInfo m_info;
    int m_nKind = 1;
    int m_nQuality;
    int m_nDataToSave = 0;
};
