/*
 * Checks the models behind the open, save, close-all, open-group and save-all dialogs without
 * showing a window: each test builds a model from plain data, makes the calls a user's clicks
 * would cause and reads back the state. Most of the models are stateful, so the order of calls
 * within a test matters and later checks build on earlier choices. The open model writes its
 * choices straight into the caller's request, while the save model works on its own copy of the
 * header. Questions to the user are split in two calls, one that asks and one that takes the
 * answer.
 */
#include "documents/dialogs/FileDialogModels.h"
#include "documents/dialogs/FileMenuModels.h"
#include "imagedata/ImageDesc.h"

#include "tests/support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <tuple>
#include <string>

namespace fs = std::filesystem;

TEST(FileDialogFilters, OpenListWithUpperCaseVariants)
{
    // The suffix list begins with a separator; the labels below show that it yields no empty
    // pattern.
    const std::vector<tFileFilter> filters = OpenFileFilters(";.nef;.cr2");
    ASSERT_EQ(filters.size(), 5u);
    EXPECT_EQ(filters[0].strLabel,
              "All formats (*.tif;*.tiff;*.jpg;*.jpe;*.jeg;*.jpeg;*.fit;*.fits;*.fts;*.nef;*.cr2)");
    EXPECT_EQ(filters[4].strLabel, "Camera Raw Files (*.nef;*.cr2)");
    // Each pattern is followed by its upper-case twin, for file systems that tell case apart.
    // Labels show the lower-case form only.
    EXPECT_EQ(FilterPatterns(filters[4]), "*.nef;*.NEF;*.cr2;*.CR2");
    EXPECT_EQ(FilterPatterns(filters[1]), "*.tif;*.TIF;*.tiff;*.TIFF");
    // A pattern with no letters has no distinct upper-case form, so "*." is listed once and not
    // twice.
    EXPECT_EQ(FilterPatterns(tFileFilter{"x", {"."}}), "*.");
    // The wildcard string alternates label and patterns, separated by bars. The inner find gives
    // the first bar and the outer one the second, so substr keeps just the first label with its
    // patterns.
    const std::string strWild = FilterWildcard(filters);
    EXPECT_EQ(strWild.substr(0, strWild.find('|', strWild.find('|') + 1)),
              filters[0].strLabel + "|*.tif;*.TIF;*.tiff;*.TIFF;*.jpg;*.JPG;*.jpe;*.JPE;*.jeg;*.JEG;*.jpeg;*.JPEG;*."
                                    "fit;*.FIT;*.fits;*.FITS;*.fts;*.FTS;*.nef;*.NEF;*.cr2;*.CR2");

    // Save As: own type first; a Bayer image only its own.
    const auto fits = SaveFileFilters(ImageFileFITS, false);
    ASSERT_EQ(fits.size(), 3u);
    EXPECT_EQ(fits[0].strLabel, "FITS Files (*.fit;*.fits;*.fts)");
    EXPECT_EQ(fits[1].strLabel, "TIFF Files (*.tif;*.tiff)");
    EXPECT_EQ(fits[2].strLabel, "JPEG Files (*.jpg;*.jpe;*.jeg;*.jpeg)");
    // A Bayer image is written as FITS only, whatever its own type.
    for (tImageFileType nType : {ImageFileFITS, ImageFileTIFF, ImageFileJPEG}) {
        const auto bayer = SaveFileFilters(nType, true);
        ASSERT_EQ(bayer.size(), 1u);
        EXPECT_EQ(bayer[0].strLabel, "FITS Files (*.fit;*.fits;*.fts)");
    }

    // The image's own extension, written in lower case, leads its entry;
    // any other spelling gets the entry as the type lists it.
    const struct {
        tImageFileType nType;
        const char* pszExt;
        const char* pszFirst;
    } own[] = {
        {ImageFileFITS, "fts", "FITS Files (*.fts;*.fit;*.fits)"},
        {ImageFileFITS, "fits", "FITS Files (*.fits;*.fit;*.fts)"},
        {ImageFileTIFF, "tiff", "TIFF Files (*.tiff;*.tif)"},
        {ImageFileJPEG, "jpeg", "JPEG Files (*.jpeg;*.jpg;*.jeg;*.jpe)"},
        {ImageFileJPEG, "jeg", "JPEG Files (*.jeg;*.jpg;*.jpe;*.jpeg)"},
        {ImageFileJPEG, "JPG", "JPEG Files (*.jpg;*.jpe;*.jeg;*.jpeg)"},
        {ImageFileTIFF, "fit", "TIFF Files (*.tif;*.tiff)"},  // an extension of another type
    };
    // The rest of an entry need not keep its usual order: "jpeg" is followed by jpg, jeg, jpe,
    // although the plain entry lists jpe before jeg.
    for (const auto& c : own) {
        const auto saveAs = SaveFileFilters(c.nType, false, c.pszExt);
        ASSERT_EQ(saveAs.size(), 3u) << c.pszExt;
        EXPECT_EQ(saveAs[0].strLabel, c.pszFirst) << c.pszExt;
    }
}

TEST(OpenOptionsModel, KindsShowTheirControls)
{
    tCoreSettings settings;
    tOpenRequest current;
    current.bRawParmsGiven = true;
    // The model refers to the request and does not copy it, so choices made through the model show
    // up in current, which must outlive it.
    COpenOptionsModel m(settings, current);
    EXPECT_EQ(current.fitsParms.m_nBayerPattern, -1);
    EXPECT_EQ(current.fitsParms.m_nGreyOpenMode, 0);
    // No filter has been chosen yet, so there is no image type to force.
    EXPECT_EQ(m.OpenImageType(), -1);

    struct tCase {
        int nFilter;
        const char* szFile;
        int nKind;
        bool bFITS, bDefault, bRaw, bRawEnabled, bSuffix;
    };
    // Filter indexes count from 1, unlike the vector above: 1 is all formats, 2 TIFF, 4 FITS, 5
    // camera raw. Under index 1 the file's extension decides the kind, in any case; under a
    // specific filter the filter wins, so "m42.fit" under index 2 is still TIFF.
    const tCase cases[] = {
        {4, "", COpenOptionsModel::KindFITS, true, false, true, false, false},
        {1, "IMG_1.NEF", COpenOptionsModel::KindRaw, false, true, true, false, true},
        {1, "m42.fits", COpenOptionsModel::KindFITS, true, false, true, false, false},
        {1, "m42.tif", COpenOptionsModel::KindNone, false, false, false, false, true},
        {2, "m42.fit", COpenOptionsModel::KindTIFF, false, false, false, false, false},
    };
    // One model runs through all rows, so each row also shows that nothing lingers from the kind
    // before it.
    for (const tCase& c : cases) {
        m.SetFilterIndex(c.nFilter, c.szFile);
        EXPECT_EQ(m.Kind(), c.nKind) << c.szFile;
        const auto ctl = m.Controls();
        EXPECT_EQ(ctl.bFITSGroups, c.bFITS) << c.szFile;
        EXPECT_EQ(ctl.bDefaultBehaviour, c.bDefault) << c.szFile;
        EXPECT_EQ(ctl.bRawButton, c.bRaw) << c.szFile;
        EXPECT_EQ(ctl.bRawButtonEnabled, c.bRawEnabled) << c.szFile;
        EXPECT_EQ(ctl.bSuffixButton, c.bSuffix) << c.szFile;
    }
    m.SetFilterIndex(1, "");
    // With all formats chosen and no name, the kind is settled only once a name arrives.
    m.FileNameChanged("a.jpeg");
    EXPECT_EQ(m.Kind(), COpenOptionsModel::KindJPEG);
}

TEST(OpenOptionsModel, RawChoicesAndCancel)
{
    tCoreSettings settings;
    // Differs from the default so that the editor's starting pattern can be traced back to the
    // settings.
    settings.nBayerArray = 2;
    tOpenRequest current;
    COpenOptionsModel m(settings, current);
    m.SetFilterIndex(4, "");
    m.ChooseAxisOrigin(1);
    m.ChooseInteger(1);
    EXPECT_EQ(current.fitsParms.m_nAxisOrigin, 1);
    EXPECT_FALSE(current.fitsParms.m_bSigned);

    // Raw opens the editor at once; Cancel goes back to Default.
    EXPECT_TRUE(m.ChooseFits16(COpenOptionsModel::Fits16Raw));
    EXPECT_TRUE(m.Controls().bRawButtonEnabled);
    EXPECT_EQ(m.RawStartPattern(), 2);
    // A true result from ChooseFits16 asks the caller to open the editor, and RawParmsEnded then
    // reports how it ended. The pattern and multipliers passed with a cancel are ignored.
    m.RawParmsEnded(false, 0, {});
    EXPECT_EQ(m.Fits16Choice(), COpenOptionsModel::Fits16Default);
    EXPECT_FALSE(m.Controls().bRawButtonEnabled);
    EXPECT_FALSE(current.bRawParmsGiven);

    EXPECT_TRUE(m.ChooseFits16(COpenOptionsModel::Fits16Raw));
    m.RawParmsEnded(true, 3, {2.0, 1.0, 1.2});
    EXPECT_TRUE(current.bRawParmsGiven);
    EXPECT_EQ(current.fitsParms.m_nBayerPattern, 3);
    EXPECT_EQ(current.fitsParms.m_nGreyOpenMode, 2);

    // Grey needs no editor, hence false. It changes the open mode from 2 to 1 but keeps the raw
    // parameters just entered; going back to Default is what drops them.
    EXPECT_FALSE(m.ChooseFits16(COpenOptionsModel::Fits16Grey));
    EXPECT_EQ(current.fitsParms.m_nGreyOpenMode, 1);
    EXPECT_TRUE(current.bRawParmsGiven);
    EXPECT_FALSE(m.ChooseFits16(COpenOptionsModel::Fits16Default));
    EXPECT_FALSE(current.bRawParmsGiven);

    // Camera raw: clearing "Default behavior" opens the editor; Cancel checks it again.
    m.SetFilterIndex(5, "");
    EXPECT_TRUE(m.SetDefaultBehaviour(false));
    EXPECT_TRUE(m.Controls().bRawButtonEnabled);
    m.RawParmsEnded(false, 0, {});
    EXPECT_TRUE(m.DefaultBehaviour());
}

TEST(SaveOptionsModel, QualityEditAndSpin)
{
    CSaveOptionsModel::tDocInfo info;
    info.nFileType = ImageFileTIFF;
    info.nJPEGQuality = 77;
    CSaveOptionsModel m(info);
    // The document's own type leads the list, so these positions depend on nFileType: a TIFF
    // document puts FITS third, where a FITS document has it first.
    EXPECT_EQ(m.FilterIndexOf(ImageFileTIFF), 1);
    EXPECT_EQ(m.FilterIndexOf(ImageFileJPEG), 2);
    EXPECT_EQ(m.FilterIndexOf(ImageFileFITS), 3);
    EXPECT_FALSE(m.ShowJPEGControls());
    // The JPEG controls follow the chosen filter, not the type of the document, which stays TIFF.
    m.SetFilterIndex(2);
    EXPECT_TRUE(m.ShowJPEGControls());

    struct tCase {
        const char* szText;
        bool bAccepted;
        const char* szMessage;
        int nQuality;
    };
    // The rows build on each other: a refused text leaves the last accepted quality, so 15
    // survives four refusals until "+90". An empty field is refused without a message, so a user
    // can clear it before typing a new number.
    const tCase cases[] = {
        {"1", true, "", 1},
        {"15", true, "", 15},
        {"150", false, CSaveOptionsModel::MsgBadQuality, 15},
        {"", false, "", 15},
        {"0", false, CSaveOptionsModel::MsgBadQuality, 15},
        {"abc", false, CSaveOptionsModel::MsgBadQuality, 15},
        {"+90", true, "", 90},
        {"100", true, "", 100},
    };
    for (const tCase& c : cases) {
        const auto r = m.EditQuality(c.szText);
        EXPECT_EQ(r.bAccepted, c.bAccepted) << c.szText;
        EXPECT_EQ(r.strMessage, c.szMessage) << c.szText;
        EXPECT_EQ(m.Quality(), c.nQuality) << c.szText;
        if (!r.bAccepted) {
            EXPECT_EQ(r.strRestored, std::to_string(c.nQuality));
        }
    }

    // A spin goes to the next multiple of five in its direction: 77 goes up to 80 or down to 75,
    // and 80 moves a full step to 85 or 75. Results stay within 5 to 100, so spinning down from 1
    // ends at 5.
    const std::tuple<int, bool, int> spins[] = {{77, true, 80}, {77, false, 75}, {100, true, 100}, {5, false, 5},
                                                {80, true, 85}, {80, false, 75}, {1, false, 5}};
    for (const auto& [nFrom, bUp, nTo] : spins) {
        // The step starts from the text in the field, not from the stored quality: "100" up stays
        // at 100 although the row before left 75.
        const auto r = m.Spin(bUp, std::to_string(nFrom));
        EXPECT_EQ(m.Quality(), nTo) << nFrom << (bUp ? " up" : " down");
        EXPECT_EQ(r.strRestored, std::to_string(nTo));
    }
    EXPECT_EQ(m.Spin(true, "150").strMessage, CSaveOptionsModel::MsgBadQuality);
}

TEST(SaveOptionsModel, OriginRewritesTheHeaderCopy)
{
    CImageDesc desc;
    desc.m_nHeight = 4;
    desc.m_nWidth = 5;
    desc.m_nChannels = 1;
    desc.m_nBits = 16;
    desc.m_nMaxValue = 65535;
    CSaveOptionsModel::tDocInfo info;
    info.nFileType = ImageFileFITS;
    info.header = CFITSDesc(CFITSParms(), desc);
    info.bDataToSaveList = true;
    // The model takes over the header, so from here on it must be read through m.Header() and not
    // through info.
    CSaveOptionsModel m(std::move(info));
    EXPECT_TRUE(m.ShowFITSControls());
    EXPECT_FALSE(m.ColourLayoutEnabled());
    EXPECT_EQ(m.DataToSaveItems(), (std::vector<std::string>{"Normal", "Stars only", "Background only"}));
    m.ChooseAxisOrigin(1);
    const CFITSCard* pComment = m.Header().FindCard(KwComment);
    ASSERT_NE(pComment, nullptr);
    EXPECT_EQ(pComment->Comment(), "Image axis origin is bottom left");
    EXPECT_EQ(m.Choices().nAxisOrigin, 1);

    // A header without the comment keeps its cards.
    CSaveOptionsModel::tDocInfo bare;
    bare.nFileType = ImageFileFITS;
    bare.header.Cards().push_back(CFITSCard::Commentary(KwEnd, ""));
    CSaveOptionsModel m2(std::move(bare));
    m2.ChooseAxisOrigin(1);
    // Still the end card alone: choosing an origin rewrites an existing comment but adds none. The
    // choice itself is kept all the same.
    EXPECT_EQ(m2.Header().Cards().size(), 1u);
    EXPECT_EQ(m2.AxisOrigin(), 1);
    EXPECT_TRUE(m2.DataToSaveItems().empty());
}

TEST(FileMenuModels, CloseAllAndOpenGroup)
{
    // Group -1 means there is no current group: the name is unused, and choosing the group scope
    // still yields -1.
    CCloseAllModel none(-1, "ignored");
    EXPECT_FALSE(none.GroupChoiceEnabled());
    none.ChooseScope(1);
    EXPECT_EQ(none.GroupToClose(), -1);
    CCloseAllModel some(3, "M42");
    some.ChooseScope(1);
    EXPECT_TRUE(some.GroupNameEnabled());
    EXPECT_EQ(some.GroupToClose(), 3);

    // Groups whose flag is false are left out and the others sorted by name, giving alpha, mid,
    // zeta. Group 3 is therefore selected at index 1, while group 2 is not listed and gives no
    // selection.
    const std::vector<COpenGroupModel::tGroup> groups = {
        {0, "zeta", true}, {1, "alpha", true}, {2, "empty", false}, {3, "mid", true}};
    COpenGroupModel noDoc(groups, false, -1);
    ASSERT_EQ(noDoc.Entries().size(), 3u);
    EXPECT_EQ(noDoc.Entries()[0].strName, "alpha");
    EXPECT_EQ(noDoc.Selection(), 0);
    COpenGroupModel withDoc(groups, true, 3);
    EXPECT_EQ(withDoc.Selection(), 1);
    COpenGroupModel unlisted(groups, true, 2);
    EXPECT_EQ(unlisted.Selection(), -1);
    // Stands in for the lookup by name made when the dialog closes; it knows only "mid" and
    // returns -1 for a group that no longer exists.
    auto find = [](const std::string& s) { return s == "mid" ? 3 : -1; };
    EXPECT_FALSE(unlisted.ChosenGroup(find).has_value());
    EXPECT_EQ(withDoc.ChosenGroup(find), 3);
    // The group went while the dialog was open.
    EXPECT_FALSE(noDoc.ChosenGroup(find).has_value());
}

TEST(FileMenuModels, SaveAllControlsAndOk)
{
    CTempDir tmp;
    CSaveAllModel::tScopeDocs all{false, true, false};
    CSaveAllModel::tScopeDocs group{true, false, true};
    CSaveAllModel::tInit init;
    init.nGroup = -1;
    // The callback is asked per scope and captures the locals by reference, so they must outlive
    // the model.
    CSaveAllModel m(init, [&](int nScope) { return nScope == 1 ? group : all; });
    EXPECT_FALSE(m.GroupChoiceEnabled());
    EXPECT_FALSE(m.Controls().bOk);  // no directory
    m.strDirectory = tmp.Path().string();
    EXPECT_FALSE(m.Controls().bOk);  // nothing modified, no copy-elsewhere
    EXPECT_TRUE(m.Controls().bFITS);
    m.bCopyElsewhere = true;
    EXPECT_TRUE(m.Controls().bOk);

    m.strQuality = "101";
    EXPECT_EQ(m.Ok().strMessage, CSaveAllModel::MsgQualityRange);
    // The quality stays "0" for the rest of the test and Ok still closes below, so 0 is accepted
    // here, unlike in CSaveOptionsModel.
    m.strQuality = "0";
    m.strDirectory = "  ";
    EXPECT_EQ(m.Ok().strMessage, CSaveAllModel::MsgNoDirectory);

    // Slashes and a trailing slash name the same directory.
    m.strDirectory = tmp.Path().string() + "/";
    const auto ok = m.Ok();
    EXPECT_TRUE(ok.bClose);
    EXPECT_EQ(ok.strNormalised, tmp.Path().string() + "/");
    // relative_path drops the root slash, so the backslash takes its place as the leading
    // separator.
    m.strDirectory = "\\" + tmp.Path().relative_path().string();
    EXPECT_TRUE(m.Ok().bClose);

    const std::string strDeep = (tmp.Path() / "a" / "b" / "c").string();
    m.strDirectory = strDeep;
    // Ok only asks about a missing directory and creates nothing. CreateAnswered carries the
    // reply, and on yes makes all three missing levels.
    const auto ask = m.Ok();
    EXPECT_FALSE(ask.bClose);
    EXPECT_EQ(ask.strQuestion, "Directory \"" + strDeep + "\" does not exist. Do you want to create it?");
    EXPECT_FALSE(m.CreateAnswered(false).bClose);
    EXPECT_FALSE(fs::exists(strDeep));
    EXPECT_TRUE(m.CreateAnswered(true).bClose);
    EXPECT_TRUE(fs::is_directory(strDeep));

    // A file where the directory should be cannot be replaced.
    const std::string strFile = (tmp.Path() / "file").string();
    {
        std::FILE* f = std::fopen(strFile.c_str(), "w");
        std::fclose(f);
    }
    // A path below a regular file can't be created, whatever rights the user has, so this failure
    // also holds under root.
    m.strDirectory = strFile + "/sub";
    const auto refused = m.CreateAnswered(true);
    EXPECT_FALSE(refused.bClose);
    EXPECT_EQ(refused.strMessage, CSaveAllModel::MsgCannotCreate);
}
