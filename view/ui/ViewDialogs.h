#pragma once

#include "view/Details.h"
#include "view/DisplayControl.h"

#include <wx/dialog.h>
#include <wx/timer.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class CImageData;
class CQuenMarkDocData;
class IViewHost;
class wxCheckBox;
class CDocsComboBox;
class wxRadioButton;
class wxSlider;
class wxSpinCtrl;
class wxStaticText;
class wxTextCtrl;

// The zoom factor (1..64) and direction (0 zoom in, 1 zoom out) of a view.
class CZoomFactorDlg : public wxDialog {
public:
    CZoomFactorDlg(wxWindow* pParent, int nFactor, int nDirection);
    int Factor() const { return m_nFactor; }
    int Direction() const { return m_nDirection; }
    // Text typed into the factor box: an integer is pulled into 1..64 and
    // shown so; other text keeps the previous factor.
    void SetFactorText(const std::string& str);
    void SetDirection(int nDirection);

private:
    void ReadControls();
    int m_nFactor;
    int m_nDirection;
    wxSpinCtrl* m_pFactor;
    wxRadioButton* m_pIn;
    wxRadioButton* m_pOut;
};

// Which images stop using a display cache: 0 this image, 1 all open raw images.
class CDisableDisplayCacheDlg : public wxDialog {
public:
    explicit CDisableDisplayCacheDlg(wxWindow* pParent);
    int Choice() const;
    void SetChoice(int n);

private:
    wxRadioButton* m_pThis;
    wxRadioButton* m_pAll;
};

// The green and blue partners of the Multiple view mode.
class CMultipleImagesDlg : public wxDialog {
public:
    CMultipleImagesDlg(wxWindow* pParent, IViewHost& host, CQuenMarkDocData& doc);
    CQuenMarkDocData* GreenChoice() const { return m_pGreen; }
    CQuenMarkDocData* BlueChoice() const { return m_pBlue; }
    bool NoGreen() const { return m_bNoGreen; }
    bool NoBlue() const { return m_bNoBlue; }
    bool OverlapOnly() const { return m_bOverlapOnly; }
    // The list offered (the same in both boxes).
    const std::vector<CQuenMarkDocData*>& Offered() const { return m_Docs; }
    void SelectGreen(int n);
    void SelectBlue(int n);
    void SetNoGreen(bool b);
    void SetNoBlue(bool b);
    void SetOverlapOnly(bool b);
    // Reads the controls; the error text OK would show ("" when it closes).
    std::string CheckChoice();

private:
    void Fill();
    void EnableLists();
    void OnOk(wxCommandEvent& event);

    IViewHost& m_Host;
    CQuenMarkDocData& m_Doc;
    std::vector<CQuenMarkDocData*> m_Docs;
    CQuenMarkDocData* m_pGreen = nullptr;
    CQuenMarkDocData* m_pBlue = nullptr;
    bool m_bNoGreen, m_bNoBlue, m_bOverlapOnly = false;
    CDocsComboBox* m_pGreenList;
    CDocsComboBox* m_pBlueList;
    wxCheckBox* m_pNoGreen;
    wxCheckBox* m_pNoBlue;
    wxCheckBox* m_pOverlap;
};

// The reference image of the Difference view mode.
class CAbsDiffImagesDlg : public wxDialog {
public:
    CAbsDiffImagesDlg(wxWindow* pParent, IViewHost& host, CQuenMarkDocData& doc);
    CQuenMarkDocData* RefChoice() const { return m_pRef; }
    const std::vector<CQuenMarkDocData*>& Offered() const { return m_Docs; }
    void SelectRef(int n);
    void SetOverlapOnly(bool b);
    std::string CheckChoice();

private:
    void Fill();
    void OnOk(wxCommandEvent& event);

    IViewHost& m_Host;
    CQuenMarkDocData& m_Doc;
    std::vector<CQuenMarkDocData*> m_Docs;
    CQuenMarkDocData* m_pRef = nullptr;
    bool m_bOverlapOnly = false;
    CDocsComboBox* m_pList;
    wxCheckBox* m_pOverlap;
};

// Display Details: read-only fields.
class CDisplayPropertiesDlg : public wxDialog {
public:
    CDisplayPropertiesDlg(wxWindow* pParent, const tDisplayDetails& details);
    wxTextCtrl* Field(const char* pName) const;
};
using CDisplayDetailsDlg = CDisplayPropertiesDlg;

// Display Control: the dialog over CDisplayControlModel. Edits preview on
// the image 350 ms after the last change; OK applies to the image (and to
// the others chosen), Cancel restores it exactly.
class CDisplayControlDlg : public wxDialog {
public:
    CDisplayControlDlg(wxWindow* pParent, IViewHost& host, CImageData& image, bool bRawAsRGB,
                       std::function<void()> onPreview);
    ~CDisplayControlDlg() override;

    CDisplayControlModel& Model() { return *m_pModel; }
    // Runs the preview now (as the timer would).
    void PreviewNow();
    bool PreviewPending() const { return m_Timer.IsRunning(); }
    // The OK and Cancel buttons' work; OK answers false (dialog stays) when a
    // field is invalid.
    bool Ok();
    void Cancel();
    wxTextCtrl* Edit(const char* pName) const;
    wxSlider* Slider(const char* pName) const;
    // Shows the model's values in every control.
    void ShowValues();
    // The other images OK changes for an apply-to choice (1 the image's
    // group, 2 all open images); none by default.
    std::function<std::vector<CDisplayControlModel::tOther>(int nApplyTo)> m_OthersFor;

private:
    void Changed();  // restarts the preview timer
    void EnableControls();
    void OnTimer(wxTimerEvent& event);

    IViewHost& m_Host;
    CImageData& m_Image;
    std::unique_ptr<CDisplayControlModel> m_pModel;
    std::function<void()> m_OnPreview;
    wxTimer m_Timer;
    bool m_bShowing = false;
};
