#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

// The rules of the File menu's image dialogs (Close images, Open Group,
// Save all images, Image Properties), without windows. The commands that
// show them act on what they collect.

// Close images: all open images, or those of the current group.
class CCloseAllModel {
public:
    // nGroup is the active document's group, -1 with none.
    CCloseAllModel(int nGroup, std::string strGroupName);
    bool GroupChoiceEnabled() const { return m_nGroup >= 0; }
    bool GroupNameEnabled() const { return m_nGroup >= 0 && m_nScope == 1; }
    const std::string& GroupName() const { return m_strGroupName; }
    int Scope() const { return m_nScope; }
    void ChooseScope(int nScope);
    // The group whose images close, -1 for all.
    int GroupToClose() const { return m_nScope == 1 ? m_nGroup : -1; }

private:
    int m_nGroup;
    std::string m_strGroupName;
    int m_nScope = 0;
};

// Open Group: the groups that hold at least one image, sorted by name.
class COpenGroupModel {
public:
    struct tGroup {
        int nIndex = -1;
        std::string strName;
        bool bHasImages = false;
    };
    // nPreselect is the active document's group, or -1 with no document
    // (the first listed group is then chosen).
    COpenGroupModel(const std::vector<tGroup>& groups, bool bHaveDocument, int nDocGroup);

    const std::vector<tGroup>& Entries() const { return m_entries; }
    int Selection() const { return m_nSelection; }  // entry, -1 none
    void Select(int nEntry);
    // The chosen group's index by the selected entry's name; none while
    // nothing is selected, and the dialog then stays open.
    std::optional<int> ChosenGroup(const std::function<int(const std::string&)>& findGroup) const;

private:
    std::vector<tGroup> m_entries;
    int m_nSelection = -1;
};

// Save all images.
class CSaveAllModel {
public:
    static constexpr const char* MsgNoDirectory = "A destination directory must be specified for this operation";
    static constexpr const char* MsgCannotCreate = "Unable to create directory";
    static constexpr const char* MsgQualityRange = "Enter an integer between 0 and 100.";
    static constexpr const char* BrowseTitle = "Select destination directory";
    // "Directory "<dir>" does not exist. Do you want to create it?"
    static std::string CreateQuestion(const std::string& strDir);

    // What the documents of a scope are like (scope 0 all groups, 1 the
    // current group).
    struct tScopeDocs {
        bool bAnyModified = false;
        bool bAnyFITS = false;
        bool bAnyJPEG = false;
    };
    struct tInit {
        std::string strWorkingDir;
        int nGroup = -1;
        std::string strGroupName;
        int nAxisOrigin = 0;
        int nColourLayout = 0;
        int nJPEGQuality = 75;
    };
    CSaveAllModel(const tInit& init, std::function<tScopeDocs(int nScope)> scopeDocs);

    std::string strDirectory;
    int nScope = 0;
    int nAxisOrigin = 0;
    int nColourLayout = 0;
    std::string strQuality;
    bool bCopyElsewhere = false;
    bool bDontOverwrite = false;

    bool GroupChoiceEnabled() const { return m_nGroup >= 0; }
    const std::string& GroupName() const { return m_strGroupName; }
    int Group() const { return nScope == 1 ? m_nGroup : -1; }

    struct tControls {
        bool bCopyElsewhere = false;  // the copy-elsewhere box
        bool bOk = false;
        bool bFITS = false;
        bool bJPEG = false;
    };
    tControls Controls() const;

    // OK: what happens next.
    struct tOkStep {
        bool bClose = false;
        std::string strMessage;     // shown, the dialog stays
        std::string strQuestion;    // ask Yes/No: Yes calls CreateAnswered(true)
        std::string strNormalised;  // the directory as the command takes it
        int nQuality = 75;
    };
    tOkStep Ok() const;
    // The answer to the create question: Yes creates the directory with its
    // missing parents.
    tOkStep CreateAnswered(bool bYes) const;

private:
    int m_nGroup;
    std::string m_strGroupName;
    std::function<tScopeDocs(int)> m_scopeDocs;
};

// Image Properties: every field read-only, filled by the view's command.
struct tImageProperties {
    std::string strImage;
    std::string strPath;
    std::string strGroup;
    int nHeight = 0;
    int nWidth = 0;
    std::string strOrigin;
    int nChannels = 1;
    int nBitDepth = 8;
    std::string strImageMemory;
    std::string strMetricsMemory;
    std::string strCacheMemory;
    std::string strDetails;
    std::string strPixelRange;
};
