// The Skin class: loading from the region and bitmap resources, the constructor's one
// exception, detaching, and what destruction releases (live GDI objects, counted by the
// services layer). How an attached skin works a window is in window_test.cpp.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>
#include <string>

#include "probe_window.h"
#include "resource_ids.h"
#include "skin.h"
#include "winapi_testing.h"

namespace {

// Checks the skin's size and starting state, then pixel by pixel that its surface holds the base
// bitmap.
TEST(Skin, LoadsTheShippedResources) {
  Skin skin(IDR_SKIN_REGION, IDB_SKIN_BASE);
  EXPECT_EQ(skin.width(), 300);
  EXPECT_EQ(skin.height(), 400);
  EXPECT_FALSE(skin.is_attached());
  ASSERT_NE(skin.surface(), nullptr);
  // The surface holds the base image: compare it with a separately loaded copy.
  HDC reference = CreateCompatibleDC(nullptr);
  // Loading the same bitmap from the own module and selecting it into a memory DC lets GetPixel
  // read it, so both sides are sampled the same way.
  HBITMAP bitmap = LoadBitmapA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDB_SKIN_BASE));
  HGDIOBJ stock = SelectObject(reference, bitmap);
  // The two opposite corners and three inner points are sampled, not the whole image.
  for (auto [x, y] : {std::pair{0, 0}, {150, 30}, {100, 113}, {299, 399}, {60, 370}})
    EXPECT_EQ(GetPixel(skin.surface(), x, y), GetPixel(reference, x, y)) << x << "," << y;
  // The DC's original object goes back in before the DC and bitmap are deleted, so the bitmap is
  // no longer selected into the DC when it is freed.
  SelectObject(reference, stock);
  DeleteDC(reference);
  DeleteObject(bitmap);
}

// Detach of a skin that is not attached returns false and makes no platform call: whatever
// the window it was once on carries now (a procedure, the property, a region) stays.
TEST(Skin, DetachOfAnUnattachedSkinReturnsFalseAndMakesNoPlatformCall) {
  // The testing layer is given a 1024 by 768 screen for this test; the test's end sets it back to
  // 0 by 0.
  winapi_testing_set_screen_size(1024, 768);
  struct Case {
    const char* name;
    bool attach_and_detach_first;
  };
  for (const Case& c : {Case{"never attached", false}, Case{"attached, then detached", true}}) {
    SCOPED_TRACE(c.name);
    HWND window = create_probe(0, 0, 300, 400);
    ASSERT_NE(window, nullptr);
    Skin skin(IDR_SKIN_REGION, IDB_SKIN_BASE);
    if (c.attach_and_detach_first) {
      ASSERT_TRUE(skin.attach(window));
      ASSERT_TRUE(skin.detach());
    }
    // The skin's procedure, the "skin" property and a region are put on the window by hand, so any
    // change that detach made to the window would show in the checks below.
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&skin_window_proc));
    int marker = 0;
    SetPropA(window, "skin", &marker);
    struct {
      RGNDATAHEADER header;
      RECT rect;
    } data = {{sizeof(RGNDATAHEADER), RDH_RECTANGLES, 1, sizeof(RECT), {0, 0, 5, 5}}, {0, 0, 5, 5}};
    HRGN region = ExtCreateRegion(nullptr, sizeof data, reinterpret_cast<const RGNDATA*>(&data));
    ASSERT_EQ(SetWindowRgn(window, region, FALSE), 1);
    // Counted after SetWindowRgn has given the region to the window, so deleting that region would
    // lower the count.
    const int live = winapi_testing_live_gdi_objects();

    EXPECT_FALSE(skin.detach());
    EXPECT_FALSE(skin.is_attached());
    EXPECT_EQ(skin.width(), 300) << "the skin is left as it was";
    EXPECT_EQ(GetWindowLongPtrA(window, GWLP_WNDPROC),
              reinterpret_cast<LONG_PTR>(&skin_window_proc));
    EXPECT_EQ(GetPropA(window, "skin"), &marker);
    EXPECT_EQ(winapi_testing_live_gdi_objects(), live) << "the window kept its region";
    // The property is removed and the probe's procedure restored first, so destroying the window
    // does not run through skin_window_proc.
    RemovePropA(window, "skin");
    SetWindowLongPtrA(window, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&probe_class_proc));
    DestroyWindow(window);
  }
  winapi_testing_set_screen_size(0, 0);
  // Drops the messages these windows left, so later tests start with an empty queue.
  discard_waiting();
}

TEST(Skin, ConstructionThrowsTheSkinErrorWhenAResourceIsMissingOrWrong) {
  struct Case {
    const char* name;
    int region_id;
    int bitmap_id;
  };
  // 104 names no resource; the tune archive is a BINARY resource but not region data; the region
  // id names no RT_BITMAP.
  const Case cases[] = {
      {"no such bitmap", IDR_SKIN_REGION, 999},
      {"region id names no resource", 104, IDB_SKIN_BASE},
      {"region resource holds no region data", IDR_TUNE_ARCHIVE, IDB_SKIN_BASE},
      {"bitmap id names a region", IDR_SKIN_REGION, IDR_SKIN_REGION},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Stays null unless a const char* is thrown; any other exception type leaves the test and
    // fails it.
    const char* thrown = nullptr;
    try {
      Skin skin(c.region_id, c.bitmap_id);
    } catch (const char* text) {
      thrown = text;
    }
    ASSERT_NE(thrown, nullptr);
    EXPECT_STREQ(thrown, "Unable to retrieve the skin.");
  }
}

TEST(SkinOwnership, DestructionReleasesExactlyWhatTheSkinStillOwns) {
  winapi_testing_set_screen_size(1024, 768);
  struct Case {
    const char* name;
    std::function<void(Skin&, HWND)> before_destruction;
    // 3 while the skin still holds its region; 2 once attach has handed the region to the window.
    int released_by_skin;    // bitmap and surface, and the region while it is the skin's
    bool window_keeps_skin;  // the skin's procedure and property are on the window
  };
  const Case cases[] = {
      {"never attached", [](Skin&, HWND) {}, 3, false},
      {"attached", [](Skin& skin, HWND window) { ASSERT_TRUE(skin.attach(window)); }, 2, true},
      {"attached, then detached",
       [](Skin& skin, HWND window) {
         ASSERT_TRUE(skin.attach(window));
         ASSERT_TRUE(skin.detach());
       },
       2, false},
      {"attached, then attached to another window",
       [](Skin& skin, HWND window) {
         HWND other = create_probe(0, 0, 10, 10);
         ASSERT_TRUE(skin.attach(other));
         ASSERT_TRUE(skin.attach(window));
         EXPECT_EQ(GetPropA(other, "skin"), nullptr) << "detached from the first window";
         DestroyWindow(other);
       },
       2, true},
      {"attach to a destroyed window fails",
       [](Skin& skin, HWND) {
         HWND gone = create_probe(0, 0, 10, 10);
         DestroyWindow(gone);
         ASSERT_FALSE(skin.attach(gone));
       },
       3, false},
      {"attach fails when the property cannot be stored",
       [](Skin& skin, HWND window) {
         // Properties are added until SetPropA fails, so the property store is full when attach
         // tries to add "skin".
         for (int i = 0; SetPropA(window, ("filler" + std::to_string(i)).c_str(), &skin); ++i) {}
         ASSERT_FALSE(skin.attach(window));
         EXPECT_FALSE(skin.is_attached());
       },
       3, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HWND window = create_probe(0, 0, 300, 400);
    ASSERT_NE(window, nullptr);
    const int base = winapi_testing_live_gdi_objects();
    // std::optional lets reset() destroy the skin at a chosen point, after the window.
    std::optional<Skin> skin(std::in_place, IDR_SKIN_REGION, IDB_SKIN_BASE);
    EXPECT_EQ(winapi_testing_live_gdi_objects(), base + 3) << "bitmap, surface, region";
    c.before_destruction(*skin, window);
    EXPECT_EQ(
        GetWindowLongPtrA(window, GWLP_WNDPROC) == reinterpret_cast<LONG_PTR>(&skin_window_proc),
        c.window_keeps_skin);
    EXPECT_EQ(GetPropA(window, "skin") == &*skin, c.window_keeps_skin);
    // The window goes first, as in the program: it frees a region it was given.
    DestroyWindow(window);
    const HDC surface = skin->surface();
    ASSERT_NE(GetPixel(surface, 0, 0), CLR_INVALID);
    const int before = winapi_testing_live_gdi_objects();
    skin.reset();
    EXPECT_EQ(before - winapi_testing_live_gdi_objects(), c.released_by_skin);
    EXPECT_EQ(GetPixel(surface, 0, 0), CLR_INVALID) << "the surface outlived the skin";
    EXPECT_FALSE(DeleteDC(surface)) << "the surface was deleted with the skin";
    // Traced for "attached": base+3 after construction, the window's destruction frees the region
    // it was given and two objects of its own, leaving base; the skin frees 2, giving base-2.
    // "Never attached" reaches base-2 too: base+3 minus the window's 2 minus the skin's 3.
    EXPECT_EQ(winapi_testing_live_gdi_objects(), base - 2) << "the window's paint surface went too";
  }
  winapi_testing_set_screen_size(0, 0);
  discard_waiting();
}

}  // namespace
