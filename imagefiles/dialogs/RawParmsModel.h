#pragma once

#include <array>
#include <string>

// What the raw-parameters editor asks of the document whose image it
// previews. The document's own setters tell whether the value in force
// changed.
class IRawParmsTarget {
public:
    virtual ~IRawParmsTarget() = default;
    virtual bool SetBayerPattern(int nPattern) = 0;
    virtual bool SetColorMultipliers(const std::array<double, 3>& mult) = 0;

    // What the document does after its values were set.
    struct tRefresh {
        bool bChanged = false;  // rebuild the statistics by force
        bool bPatternChanged = false;
        bool bClearCache = false;      // empty the display cache
        bool bMarkModified = false;    // mark the metrics modified
        bool bPartners = false;        // redraw the views that show it as a partner too
        bool bUpdateRawCards = false;  // a FITS document with a Bayer image: update its raw cards
    };
    // Rebuilds the statistics, does what the flags say and redraws its views.
    virtual void Refresh(const tRefresh& refresh) = 0;
};

// The rules of the raw-parameters editor: a Bayer pattern and the red,
// green and blue multipliers, each with a slider of positions 0 to 250
// (multipliers 0.5 to 3.0 in steps of 0.01) and an edit. With a target
// document every change is previewed on it after a pause (the window runs
// the one-shot timer when a change asks for it), and Cancel restores the
// values that the document had.
class CRawParmsModel {
public:
    static constexpr int SliderMax = 250;
    static constexpr int SliderPage = 2;
    static constexpr int PreviewDelayMs = 350;
    static constexpr const char* MsgBadMultiplier = "Enter a number greater than 0";

    static int SliderPosFromMultiplier(double dMult);
    static double MultiplierFromSliderPos(int nPos);
    // A multiplier as its edit shows it.
    static std::string FormatMultiplier(double dMult);
    // A multiplier text: a real number (digits, at most one '.', an optional
    // sign), finite and greater than 0.
    static bool ParseMultiplier(const std::string& strText, double& dMult);

    CRawParmsModel(int nPattern, const std::array<double, 3>& mult, IRawParmsTarget* pTarget = nullptr);

    int Pattern() const { return m_nPattern; }
    const std::array<double, 3>& Multipliers() const { return m_mult; }
    int SliderPos(int nChannel) const { return m_pos[static_cast<size_t>(nChannel)]; }
    const std::string& EditText(int nChannel) const { return m_text[static_cast<size_t>(nChannel)]; }
    bool HasTarget() const { return m_pTarget != nullptr; }

    // Each change returns true when the preview timer must (re)start: a
    // change with a target document. The timer is stopped first in any case.
    //
    // Typing in an edit: an accepted multiplier moves its slider; anything
    // else waits for OK.
    bool TypeEdit(int nChannel, const std::string& strText);
    bool MoveSlider(int nChannel, int nPos);
    bool ChoosePattern(int nPattern);
    // The load buttons: a pattern (-1 keeps the current one) and three
    // multipliers.
    bool LoadValues(int nPattern, const std::array<double, 3>& mult);

    // The timer fired: multipliers, then pattern, go to the document.
    void ApplyPreview();

    struct tOkResult {
        bool bClose = true;
        int nBadEdit = -1;       // the edit to focus and select, -1 none
        std::string strMessage;  // shown when not empty
    };
    // Checks the three edits in order; with all valid, applies the values to
    // the document and closes.
    tOkResult Ok(bool bFITSBayerDocument);
    // Restores the document's values as they were when the editor opened.
    void Cancel();

private:
    void SetMultiplier(size_t n, double dMult);

    IRawParmsTarget* m_pTarget;
    int m_nSavedPattern;
    std::array<double, 3> m_saved;
    int m_nPattern;
    std::array<double, 3> m_mult;
    std::array<int, 3> m_pos{};
    std::array<std::string, 3> m_text;
    bool m_bPreviewApplied = false;
};
