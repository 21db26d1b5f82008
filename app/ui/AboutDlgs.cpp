/*
 * Builds the About and Credits boxes as vertical stacks of wrapped text, a link and an OK button,
 * and runs the splash window. The splash is tracked by a pointer that lives beside a program-wide
 * event filter: ShowSplashWindow sets the pointer and installs the filter, and the window's
 * destroy event clears the one and removes the other. That clearing is what lets a later call show
 * a splash again. The window belongs to wx and is closed here, never deleted.
 */
#include "app/ui/AboutDlgs.h"

#include "app/CommandLine.h"
#include "app/UpdateCheck.h"

#include <wx/eventfilter.h>
#include <wx/bitmap.h>
#include <wx/button.h>
#include <wx/dcmemory.h>
#include <wx/hyperlink.h>
#include <wx/sizer.h>
#include <wx/splash.h>
#include <wx/stattext.h>
#include <wx/textctrl.h>

namespace {

constexpr char kProgramPage[] = "https://quenmark.example.org/";
constexpr char kDecoderPage[] = "https://www.dechifro.org/dcraw/";
constexpr char kDecoderVersion[] = "9.28";

// Stays set from the creation of the splash until its destroy event, so a splash that was closed
// but not yet destroyed still counts as shown.
wxWindow* g_pSplash = nullptr;

void AddText(wxWindow* pParent, wxSizer& sizer, const wxString& strText)
{
    auto* pText =
        new wxStaticText(pParent, wxID_ANY, strText, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
    // Wrapping comes before the fit at the end of the dialogs' constructors, so that they are
    // sized for lines of at most 420 pixels.
    pText->Wrap(420);
    sizer.Add(pText, 0, wxALL | wxALIGN_CENTRE_HORIZONTAL, 6);
}

wxBitmap SplashPicture()
{
    // The picture is drawn in code, so no image file has to be found at start-up. The circle of
    // radius 80 around (225, 150) is centred across the width of 450 and ends at row 230, which
    // leaves the title at row 250 clear of it.
    wxBitmap bitmap(450, 345);
    wxMemoryDC dc(bitmap);
    dc.SetBackground(wxBrush(wxColour(12, 16, 40)));
    dc.Clear();
    dc.SetPen(wxPen(wxColour(127, 168, 255), 2));
    dc.SetBrush(*wxTRANSPARENT_BRUSH);
    dc.DrawCircle(225, 150, 80);
    dc.SetTextForeground(*wxWHITE);
    dc.SetFont(wxFontInfo(28).Bold());
    dc.DrawText("QuenMark", 150, 250);
    dc.SetFont(wxFontInfo(10));
    dc.DrawText(wxString("Version ") + QM_VERSION, 190, 300);
    return bitmap;
}

}  // namespace

std::string CAboutDlg::TitleLine()
{
    return AboutVersionLine(GetBuildNumber());
}

CAboutDlg::CAboutDlg(wxWindow* pParent) : wxDialog(pParent, wxID_ANY, "About QuenMark")
{
    auto* pSizer = new wxBoxSizer(wxVERTICAL);
    AddText(this, *pSizer, wxString::FromUTF8(TitleLine()));
    AddText(this, *pSizer, "Copyright the QuenMark developers. Free to use for astronomical image preparation.");
    pSizer->Add(new wxHyperlinkCtrl(this, wxID_ANY, kProgramPage, kProgramPage), 0, wxALL | wxALIGN_CENTRE_HORIZONTAL,
                6);
    auto* pOk = new wxButton(this, wxID_OK, "&OK");
    pOk->SetDefault();
    pSizer->Add(pOk, 0, wxALL | wxALIGN_CENTRE_HORIZONTAL, 8);
    // Fitting needs all the controls in the sizer, and centring needs the fitted size, so these
    // two calls stay last and in this order.
    SetSizerAndFit(pSizer);
    CentreOnParent();
}

CCreditsDlg::CCreditsDlg(wxWindow* pParent) : wxDialog(pParent, wxID_ANY, "Credits")
{
    auto* pSizer = new wxBoxSizer(wxVERTICAL);
    AddText(this, *pSizer,
            "The developers of QuenMark would like to take this opportunity to thank the following individuals for "
            "their invaluable assistance:");
    AddText(this, *pSizer, "the testers of the early versions, and everyone who sent frames and reports.");
    AddText(this, *pSizer, "The splash picture and the logo were drawn for the program.");
    AddText(this, *pSizer, "Some useful code segments were mined from the world wide web, with attributions to:");
    AddText(this, *pSizer, "the Independent JPEG Group, the libtiff developers and the wxWidgets developers.");
    AddText(this, *pSizer,
            wxString::Format("Camera-raw files are decoded by dcraw %s, written by Dave Coffin. See", kDecoderVersion));
    pSizer->Add(new wxHyperlinkCtrl(this, wxID_ANY, kDecoderPage, kDecoderPage), 0, wxALL | wxALIGN_CENTRE_HORIZONTAL,
                2);
    AddText(this, *pSizer, "for more information.");
    AddText(this, *pSizer,
            "And, ultimately, this project would never have been completed without the support of our "
            "long-suffering spice.");
    auto* pOk = new wxButton(this, wxID_OK, "&OK");
    pOk->SetDefault();
    pSizer->Add(pOk, 0, wxALL | wxALIGN_CENTRE_HORIZONTAL, 8);
    SetSizerAndFit(pSizer);
    CentreOnParent();
}

namespace {

// While the splash is up, any click or key anywhere in the program closes
// it (the event itself goes on as usual).
class CSplashCloser final : public wxEventFilter {
public:
    int FilterEvent(wxEvent& event) override
    {
        const wxEventType type = event.GetEventType();
        const bool bUserInput =
            type == wxEVT_LEFT_DOWN || type == wxEVT_RIGHT_DOWN || type == wxEVT_MIDDLE_DOWN || type == wxEVT_KEY_DOWN;
        // The closing is forced, so the window cannot refuse it. wx normally puts off deleting a
        // closed top-level window, so the destroy handler does not delete this filter while it is
        // still running.
        if (bUserInput)
            if (wxWindow* pSplash = CurrentSplashWindow())
                pSplash->Close(true);
        return Event_Skip;
    }
};

CSplashCloser* g_pSplashCloser = nullptr;

}  // namespace

bool ShowSplashWindow(wxWindow* pParent, int nMs)
{
    if (g_pSplash != nullptr)
        return false;
    auto* pSplash =
        new wxSplashScreen(SplashPicture(), wxSPLASH_CENTRE_ON_SCREEN | wxSPLASH_TIMEOUT, nMs, pParent, wxID_ANY,
                           wxDefaultPosition, wxDefaultSize, wxBORDER_SIMPLE | wxFRAME_NO_TASKBAR | wxSTAY_ON_TOP);
    g_pSplash = pSplash;
    if (g_pSplashCloser == nullptr) {
        g_pSplashCloser = new CSplashCloser;
        // wx does not take ownership of a filter; it must be removed before it is deleted, as the
        // destroy handler does.
        wxEvtHandler::AddFilter(g_pSplashCloser);
    }
    pSplash->Bind(wxEVT_DESTROY, [pSplash](wxWindowDestroyEvent& event) {
        event.Skip();
        // Destroy events travel up from child windows, and the splash has a child that paints the
        // picture. Without the test on the event's object, the end of that child would clear the
        // pointer while the splash itself still exists.
        if (event.GetEventObject() == pSplash && g_pSplash == pSplash) {
            g_pSplash = nullptr;
            if (g_pSplashCloser != nullptr) {
                wxEvtHandler::RemoveFilter(g_pSplashCloser);
                delete g_pSplashCloser;
                g_pSplashCloser = nullptr;
            }
        }
    });
    return true;
}

wxWindow* CurrentSplashWindow()
{
    return g_pSplash;
}
