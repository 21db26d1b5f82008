// Every dialog of the program, laid out at the default font as it opens:
// no label, check box, radio button or button is given less room than it
// needs to show its whole text.

#include "resources/Resources.h"
#include "tests/support/ui/UiTest.h"

#include <gtest/gtest.h>
#include <wx/bookctrl.h>
#include <wx/button.h>
#include <wx/panel.h>
#include <wx/checkbox.h>
#include <wx/dialog.h>
#include <wx/radiobut.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/xml/xml.h>
#include <wx/xrc/xmlres.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// The names of the dialogs the program's resource files define.
std::vector<std::string> DialogNames()
{
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(QM_SOURCE_DIR) / "resources" / "xrc")) {
        if (entry.path().extension() != ".xrc")
            continue;
        wxXmlDocument doc;
        if (!doc.Load(wxString::FromUTF8(entry.path().string())))
            continue;
        for (wxXmlNode* p = doc.GetRoot()->GetChildren(); p != nullptr; p = p->GetNext())
            if (p->GetType() == wxXML_ELEMENT_NODE &&
                (p->GetAttribute("class") == "wxDialog" || p->GetAttribute("class") == "wxPanel"))
                names.push_back(p->GetAttribute("class").utf8_string() + " " + p->GetAttribute("name").utf8_string());
    }
    return names;
}

// The controls whose text is clipped: their best size exceeds the size the
// layout gave them. Hidden controls are left out.
void FindClipped(wxWindow& window, std::vector<std::string>& clipped)
{
    // Every page of a notebook, each as it shows when chosen.
    if (auto* pBook = wxDynamicCast(&window, wxBookCtrlBase)) {
        for (std::size_t i = 0; i < pBook->GetPageCount(); ++i) {
            pBook->ChangeSelection(i);
            pBook->GetPage(i)->Layout();
            FindClipped(*pBook->GetPage(i), clipped);
        }
        return;
    }
    for (wxWindow* p : window.GetChildren()) {
        if (!p->IsShown())
            continue;
        const bool bText = wxDynamicCast(p, wxStaticText) || wxDynamicCast(p, wxCheckBox) ||
                           wxDynamicCast(p, wxRadioButton) || wxDynamicCast(p, wxButton);
        if (bText && !p->GetLabel().empty()) {
            const wxSize best = p->GetBestSize();
            const wxSize size = p->GetSize();
            if (best.GetWidth() > size.GetWidth() || best.GetHeight() > size.GetHeight())
                clipped.push_back(p->GetName().utf8_string() + " \"" + p->GetLabel().utf8_string() + "\" " +
                                  std::to_string(size.GetWidth()) + "x" + std::to_string(size.GetHeight()) + " < " +
                                  std::to_string(best.GetWidth()) + "x" + std::to_string(best.GetHeight()));
        }
        FindClipped(*p, clipped);
    }
}

TEST(DialogLayout, EveryDialogShowsItsWholeLabels)
{
    LoadProgramResources();
    const std::vector<std::string> names = DialogNames();
    ASSERT_GT(names.size(), 10u);
    for (const std::string& strEntry : names) {
        SCOPED_TRACE(strEntry);
        const std::string strClass = strEntry.substr(0, strEntry.find(' '));
        const wxString strName = wxString::FromUTF8(strEntry.substr(strEntry.find(' ') + 1));
        std::vector<std::string> clipped;
        if (strClass == "wxDialog") {
            wxDialog dlg;
            ASSERT_TRUE(wxXmlResource::Get()->LoadDialog(&dlg, nullptr, strName));
            // As the dialogs open: their sizers fitted.
            if (dlg.GetSizer() != nullptr)
                dlg.GetSizer()->SetSizeHints(&dlg);
            dlg.Layout();
            FindClipped(dlg, clipped);
            dlg.Destroy();
        } else {
            // An option panel, inside a dialog of its own size.
            wxDialog host(nullptr, wxID_ANY, "host");
            wxPanel* pPanel = wxXmlResource::Get()->LoadPanel(&host, strName);
            ASSERT_NE(pPanel, nullptr);
            auto* pSizer = new wxBoxSizer(wxVERTICAL);
            pSizer->Add(pPanel, 1, wxEXPAND);
            host.SetSizerAndFit(pSizer);
            host.Layout();
            FindClipped(*pPanel, clipped);
            host.Destroy();
        }
        for (const std::string& str : clipped)
            ADD_FAILURE() << strEntry << ": " << str;
    }
}

}  // namespace
