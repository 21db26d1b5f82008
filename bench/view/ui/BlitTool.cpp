// Buffer to screen: how long putting a rendered 2560 x 1440 RGB band on a
// window takes (run under Xvfb). Prints the first, the median and the worst of
// 50 paints for each way: through a wxImage and a new wxBitmap, through a new
// bitmap's raw data, and the view's own way (DrawRGBBand with buffers kept
// between paints).

#include "view/ui/BandBlit.h"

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
#include <functional>
#include <cstdint>
#include <vector>

namespace {

constexpr int kW = 2560, kH = 1440;

double Ms(std::chrono::steady_clock::duration d)
{
    return std::chrono::duration<double, std::milli>(d).count();
}

// The first paint is shown apart: it pays for the buffers and the server's
// set-up; the median and the worst are of the others.
void Report(const char* pName, std::vector<double> v)
{
    const double first = v.front();
    v.erase(v.begin());
    std::sort(v.begin(), v.end());
    std::printf("%-28s first %6.2f ms  median %6.2f ms  worst %6.2f ms\n", pName, first, v[v.size() / 2], v.back());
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
        std::vector<std::uint32_t> scratch;
        wxBitmap kept(kW, kH, 24);
        // Each way draws through its own client DC, made and destroyed inside
        // the timing, so that the DC's flush to the server is counted.
        struct tWay {
            const char* pName;
            std::function<void(wxDC&)> draw;
            std::vector<double> ms;
        };
        std::vector<tWay> ways;
        ways.push_back({"wxImage -> wxBitmap -> DC",
                        [&](wxDC& dc) {
                            auto* p = static_cast<unsigned char*>(std::malloc(rgb.size()));
                            std::memcpy(p, rgb.data(), rgb.size());
                            wxImage image(kW, kH, p, false);
                            dc.DrawBitmap(wxBitmap(image), 0, 0);
                        },
                        {}});
        ways.push_back({"raw bitmap data -> DC",
                        [&](wxDC& dc) {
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
                        },
                        {}});
        ways.push_back({"same bitmap -> DC again", [&](wxDC& dc) { dc.DrawBitmap(kept, 0, 0); }, {}});
        ways.push_back(
            {"view: DrawRGBBand", [&](wxDC& dc) { DrawRGBBand(dc, rgb.data(), kW * 3, kW, kH, 0, 0, scratch); }, {}});
        for (int k = 0; k < 50; ++k)
            for (tWay& way : ways) {
                const auto t0 = std::chrono::steady_clock::now();
                {
                    wxClientDC dc(pFrame);
                    way.draw(dc);
                }
                way.ms.push_back(Ms(std::chrono::steady_clock::now() - t0));
            }
        for (const tWay& way : ways)
            Report(way.pName, way.ms);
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
