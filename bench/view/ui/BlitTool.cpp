// Buffer to screen: how long turning a rendered 2560 x 1440 RGB band into a
// bitmap and drawing it on a window takes (run under Xvfb). Prints the
// median and the worst of 50 paints for the two ways of making the bitmap.

#include <wx/app.h>
#include <wx/dcclient.h>
#include <wx/frame.h>
#include <wx/image.h>
#include <wx/rawbmp.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

constexpr int kW = 2560, kH = 1440;

double Ms(std::chrono::steady_clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void Report(const char* pName, std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    std::printf("%-28s median %.2f ms  worst %.2f ms\n", pName, v[v.size() / 2], v.back());
}

class CBlitApp : public wxApp {
public:
    bool OnInit() override
    {
        auto* pFrame = new wxFrame(nullptr, wxID_ANY, "blit", wxDefaultPosition, wxSize(kW, kH));
        pFrame->Show();
        std::vector<unsigned char> rgb(static_cast<std::size_t>(kW) * kH * 3);
        for (std::size_t i = 0; i < rgb.size(); ++i)
            rgb[i] = static_cast<unsigned char>(i * 7);
        std::vector<double> viaImage, viaRaw, drawOnly;
        for (int k = 0; k < 50; ++k) {
            wxClientDC dc(pFrame);
            auto t0 = std::chrono::steady_clock::now();
            auto* p = static_cast<unsigned char*>(std::malloc(rgb.size()));
            std::memcpy(p, rgb.data(), rgb.size());
            wxImage image(kW, kH, p, false);
            dc.DrawBitmap(wxBitmap(image), 0, 0);
            viaImage.push_back(Ms(std::chrono::steady_clock::now() - t0));

            t0 = std::chrono::steady_clock::now();
            wxBitmap bmp(kW, kH, 24);
            wxNativePixelData data(bmp);
            wxNativePixelData::Iterator row(data);
            const unsigned char* s = rgb.data();
            for (int y = 0; y < kH; ++y) {
                wxNativePixelData::Iterator it = row;
                for (int x = 0; x < kW; ++x, ++it, s += 3) {
                    it.Red() = s[0];
                    it.Green() = s[1];
                    it.Blue() = s[2];
                }
                row.OffsetY(data, 1);
            }
            dc.DrawBitmap(bmp, 0, 0);
            viaRaw.push_back(Ms(std::chrono::steady_clock::now() - t0));
            t0 = std::chrono::steady_clock::now();
            dc.DrawBitmap(bmp, 0, 0);
            drawOnly.push_back(Ms(std::chrono::steady_clock::now() - t0));
        }
        Report("wxImage -> wxBitmap -> DC", viaImage);
        Report("raw bitmap data -> DC", viaRaw);
        Report("bitmap -> DC alone", drawOnly);
        pFrame->Destroy();
        return false;
    }
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(CBlitApp);

int main(int argc, char** argv)
{
    return wxEntry(argc, argv);
}
