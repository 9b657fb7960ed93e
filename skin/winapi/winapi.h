// The one header through which app/ and skin/ reach the Windows services.
//
// On Windows it is <windows.h> itself. Everywhere else it declares the subset of
// KERNEL32, USER32 and GDI32 that this services layer implements, with the Windows names,
// values and pointer-sized types, so that the program's code reads and compiles the same
// on both. A call that is not declared here is not implemented: using it fails to compile,
// which is the point (no placeholder functions).
//
// Implemented off Windows (one file per area):
//   process.cpp   GetCommandLineA, GetModuleHandleA, MoveFileExA
//   resource.cpp  FindResourceA, LoadResource, LockResource, SizeofResource, FreeResource
//                 over the resource table that the build generates from res/
//   gdi.cpp       LoadBitmapA, GetObjectA, CreateCompatibleDC, SelectObject, BitBlt,
//                 GetPixel, DeleteDC, DeleteObject: bitmaps are 32-bit pixel buffers
//   region.cpp    ExtCreateRegion: rectangle lists read from RGNDATA
//   msgbox.cpp    MessageBoxA: standard error always, an SDL box when a display exists
//   window.cpp    RegisterClassA, UnregisterClassA, CreateWindowExA, ShowWindow, DestroyWindow, IsWindow,
//                 GetWindowRect, GetSystemMetrics, Set/GetWindowLongPtrA, SetPropA,
//                 GetPropA, RemovePropA, SetWindowRgn: popup windows over SDL windows
//   message.cpp   PeekMessageA, PostMessageA, PostQuitMessage, SendMessageA,
//                 TranslateMessage, DispatchMessageA, CallWindowProcA, DefWindowProcA
//                 (with the modal move loop of a press on a caption),
//                 MsgWaitForMultipleObjects (input only)
//   paint.cpp     InvalidateRect, BeginPaint, EndPaint: a paint surface per window,
//                 presented to the SDL window clipped to the window region
//   cursor.cpp    LoadCursorA, SetCursor, GetCursorPos, SetCursorPos, ScreenToClient
//   find_window.cpp  FindWindowA, SetForegroundWindow: other programs' windows, over the
//                 X server's windows
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <windowsx.h>  // GET_X_LPARAM, GET_Y_LPARAM

#else  // !_WIN32

#include <cstdint>

// ---------------------------------------------------------------- base types
#define WINAPI
#define CALLBACK
#define APIENTRY

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef WORD ATOM;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef float FLOAT;
typedef char CHAR;
typedef intptr_t LONG_PTR;  // pointer-sized, as on 64-bit Windows
typedef uintptr_t ULONG_PTR;
typedef uintptr_t UINT_PTR;
typedef UINT_PTR WPARAM;
typedef LONG_PTR LPARAM;
typedef LONG_PTR LRESULT;
typedef DWORD COLORREF;  // 0x00BBGGRR
typedef void* LPVOID;
typedef const void* LPCVOID;
typedef char* LPSTR;
typedef const char* LPCSTR;
typedef void* HANDLE;

#ifndef TRUE
#define TRUE 1
#endif
#ifndef FALSE
#define FALSE 0
#endif

// Handles are opaque: each kind is a pointer to its own incomplete struct, so that a
// bitmap cannot be passed where a region is expected (the STRICT handle types).
#define DECLARE_HANDLE(name) \
  struct name##__;           \
  typedef struct name##__* name
DECLARE_HANDLE(HWND);
DECLARE_HANDLE(HINSTANCE);
DECLARE_HANDLE(HRSRC);
DECLARE_HANDLE(HDC);
DECLARE_HANDLE(HBITMAP);
DECLARE_HANDLE(HRGN);
DECLARE_HANDLE(HBRUSH);
DECLARE_HANDLE(HICON);
DECLARE_HANDLE(HMENU);
typedef HICON HCURSOR;
typedef HINSTANCE HMODULE;
typedef HANDLE HGLOBAL;
typedef HANDLE HGDIOBJ;

typedef LRESULT(CALLBACK* WNDPROC)(HWND, UINT, WPARAM, LPARAM);

// ---------------------------------------------------------------- structures
typedef struct tagRECT {
  LONG left;
  LONG top;
  LONG right;   // one past the last column
  LONG bottom;  // one past the last row
} RECT;

typedef struct tagPOINT {
  LONG x;
  LONG y;
} POINT;

// What GetObjectA reports for a bitmap.
typedef struct tagBITMAP {
  LONG bmType;        // 0
  LONG bmWidth;       // pixels
  LONG bmHeight;      // pixels
  LONG bmWidthBytes;  // bytes per row
  WORD bmPlanes;      // 1
  WORD bmBitsPixel;   // bits per pixel of the stored pixels
  LPVOID bmBits;      // null for a device-dependent bitmap
} BITMAP;

// The header of a device-independent bitmap: an RT_BITMAP resource is this header,
// the colour table (if any) and the rows of pixels, bottom row first when biHeight > 0.
typedef struct tagBITMAPINFOHEADER {
  DWORD biSize;          // 40
  LONG biWidth;          // pixels
  LONG biHeight;         // pixels; negative for rows stored top row first
  WORD biPlanes;         // 1
  WORD biBitCount;       // bits per pixel
  DWORD biCompression;   // BI_RGB for uncompressed rows
  DWORD biSizeImage;     // bytes of pixel rows, 0 allowed for BI_RGB
  LONG biXPelsPerMeter;  // horizontal resolution
  LONG biYPelsPerMeter;  // vertical resolution
  DWORD biClrUsed;       // colour-table entries, 0 for the default
  DWORD biClrImportant;  // 0: all
} BITMAPINFOHEADER;

// Region data: a header, then nCount rectangles of 16 bytes each.
typedef struct tagRGNDATAHEADER {
  DWORD dwSize;    // bytes of this header: 32
  DWORD iType;     // RDH_RECTANGLES
  DWORD nCount;    // rectangles that follow the header
  DWORD nRgnSize;  // bytes of the rectangles (0 is accepted)
  RECT rcBound;    // bounding rectangle
} RGNDATAHEADER;

typedef struct tagRGNDATA {
  RGNDATAHEADER rdh;
  char Buffer[1];
} RGNDATA;

// A window class as RegisterClassA takes it.
typedef struct tagWNDCLASSA {
  UINT style;            // CS_ flags
  WNDPROC lpfnWndProc;   // the class window procedure; required
  int cbClsExtra;        // extra class bytes (0: none are supported)
  int cbWndExtra;        // extra window bytes (0: none are supported)
  HINSTANCE hInstance;   // the module that registers the class
  HICON hIcon;           // unused off Windows
  HCURSOR hCursor;       // set on the pointer inside the window (WM_SETCURSOR)
  HBRUSH hbrBackground;  // erases the background before a paint; may be null
  LPCSTR lpszMenuName;   // unused off Windows
  LPCSTR lpszClassName;  // the class name, compared without regard to case
} WNDCLASSA;

// What WM_NCCREATE and WM_CREATE carry in lparam.
typedef struct tagCREATESTRUCTA {
  LPVOID lpCreateParams;
  HINSTANCE hInstance;
  HMENU hMenu;
  HWND hwndParent;
  int cy;
  int cx;
  int y;
  int x;
  LONG style;
  LPCSTR lpszName;
  LPCSTR lpszClass;
  DWORD dwExStyle;
} CREATESTRUCTA;

// One message as PeekMessageA takes it from the queue.
typedef struct tagMSG {
  HWND hwnd;     // the window it is for; null for a thread message (WM_QUIT)
  UINT message;  // WM_ value
  WPARAM wParam;
  LPARAM lParam;
  DWORD time;  // milliseconds since start when it was queued
  POINT pt;    // the pointer's screen position then
} MSG;

typedef struct tagPAINTSTRUCT {
  HDC hdc;          // the surface to paint on
  BOOL fErase;      // TRUE when the background was not erased (no class brush)
  RECT rcPaint;     // the part to repaint, client coordinates
  BOOL fRestore;    // reserved
  BOOL fIncUpdate;  // reserved
  BYTE rgbReserved[32];
} PAINTSTRUCT;

typedef struct tagXFORM {
  FLOAT eM11, eM12, eM21, eM22, eDx, eDy;
} XFORM;

// ---------------------------------------------------------------- constants
#define MAKEINTRESOURCEA(i) ((LPSTR)((ULONG_PTR)((WORD)(i))))
#define IS_INTRESOURCE(r) ((((ULONG_PTR)(r)) >> 16) == 0)
#define RT_ICON MAKEINTRESOURCEA(3)
#define RT_BITMAP MAKEINTRESOURCEA(2)
#define RT_RCDATA MAKEINTRESOURCEA(10)
#define RT_GROUP_ICON MAKEINTRESOURCEA(14)

#define BI_RGB 0L
#define RDH_RECTANGLES 1
#define SRCCOPY 0x00CC0020u
#define CLR_INVALID 0xFFFFFFFFu
#define HGDI_ERROR ((HGDIOBJ)(LONG_PTR)-1)

#define MB_OK 0x00000000u
#define MB_ICONERROR 0x00000010u
#define MB_ICONWARNING 0x00000030u
#define MB_ICONINFORMATION 0x00000040u
#define IDOK 1

#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_SHOW 5
#define SW_SHOWNA 8
#define SW_SHOWDEFAULT 10

// Window and class styles.
#define WS_POPUP 0x80000000L
#define WS_VISIBLE 0x10000000L
#define CS_OWNDC 0x0020
#define CW_USEDEFAULT ((int)0x80000000)

// Window messages.
#define WM_NULL 0x0000
#define WM_CREATE 0x0001
#define WM_DESTROY 0x0002
#define WM_MOVE 0x0003
#define WM_PAINT 0x000F
#define WM_CLOSE 0x0010
#define WM_QUIT 0x0012
#define WM_ERASEBKGND 0x0014
#define WM_SHOWWINDOW 0x0018
#define WM_SETCURSOR 0x0020
#define WM_NCCREATE 0x0081
#define WM_NCDESTROY 0x0082
#define WM_NCLBUTTONDOWN 0x00A1
#define WM_KEYDOWN 0x0100
#define WM_KEYUP 0x0101
#define WM_MOUSEMOVE 0x0200
#define WM_LBUTTONDOWN 0x0201
#define WM_LBUTTONUP 0x0202
#define WM_RBUTTONDOWN 0x0204
#define WM_RBUTTONUP 0x0205
#define WM_MBUTTONDOWN 0x0207
#define WM_MBUTTONUP 0x0208
#define WM_APPCOMMAND 0x0319
#define WM_USER 0x0400

// Hit-test codes (WM_NCLBUTTONDOWN's wparam, WM_SETCURSOR's low word of lparam).
#define HTCLIENT 1
#define HTCAPTION 2

// Mouse-message wparam flags.
#define MK_LBUTTON 0x0001
#define MK_RBUTTON 0x0002
#define MK_SHIFT 0x0004
#define MK_CONTROL 0x0008
#define MK_MBUTTON 0x0010

// Virtual-key codes; letters and digits are their upper-case ASCII codes.
#define VK_BACK 0x08
#define VK_TAB 0x09
#define VK_RETURN 0x0D
#define VK_SHIFT 0x10
#define VK_CONTROL 0x11
#define VK_MENU 0x12
#define VK_PAUSE 0x13
#define VK_ESCAPE 0x1B
#define VK_SPACE 0x20
#define VK_PRIOR 0x21
#define VK_NEXT 0x22
#define VK_END 0x23
#define VK_HOME 0x24
#define VK_LEFT 0x25
#define VK_UP 0x26
#define VK_RIGHT 0x27
#define VK_DOWN 0x28
#define VK_INSERT 0x2D
#define VK_DELETE 0x2E
#define VK_F1 0x70
#define VK_MEDIA_NEXT_TRACK 0xB0
#define VK_MEDIA_PREV_TRACK 0xB1
#define VK_MEDIA_STOP 0xB2
#define VK_MEDIA_PLAY_PAUSE 0xB3
#define VK_PLAY 0xFA

// WM_APPCOMMAND: the command in the high word of lparam, without the device bits.
#define FAPPCOMMAND_MASK 0xF000
#define GET_APPCOMMAND_LPARAM(lp) ((short)(HIWORD(lp) & ~FAPPCOMMAND_MASK))
#define APPCOMMAND_MEDIA_NEXTTRACK 11
#define APPCOMMAND_MEDIA_PREVIOUSTRACK 12
#define APPCOMMAND_MEDIA_STOP 13
#define APPCOMMAND_MEDIA_PLAY_PAUSE 14
#define APPCOMMAND_MEDIA_PLAY 46
#define APPCOMMAND_MEDIA_PAUSE 47

#define PM_NOREMOVE 0x0000
#define PM_REMOVE 0x0001

#define GWLP_WNDPROC (-4)
#define GWLP_USERDATA (-21)

#define SM_CXSCREEN 0
#define SM_CYSCREEN 1

// Stock objects.
#define WHITE_BRUSH 0
#define LTGRAY_BRUSH 1
#define GRAY_BRUSH 2
#define DKGRAY_BRUSH 3
#define BLACK_BRUSH 4
#define NULL_BRUSH 5

// System cursors for LoadCursorA(NULL, ...).
#define IDC_ARROW MAKEINTRESOURCEA(32512)
#define IDC_IBEAM MAKEINTRESOURCEA(32513)
#define IDC_WAIT MAKEINTRESOURCEA(32514)
#define IDC_CROSS MAKEINTRESOURCEA(32515)
#define IDC_SIZEALL MAKEINTRESOURCEA(32646)
#define IDC_NO MAKEINTRESOURCEA(32648)
#define IDC_HAND MAKEINTRESOURCEA(32649)

#define LOWORD(l) ((WORD)(((ULONG_PTR)(l)) & 0xFFFF))
#define HIWORD(l) ((WORD)((((ULONG_PTR)(l)) >> 16) & 0xFFFF))
#define MAKELONG(a, b) \
  ((LONG)(((WORD)(((ULONG_PTR)(a)) & 0xFFFF)) | ((DWORD)((WORD)(((ULONG_PTR)(b)) & 0xFFFF))) << 16))
#define MAKELPARAM(l, h) ((LPARAM)(DWORD)MAKELONG(l, h))
#define MAKEWPARAM(l, h) ((WPARAM)(DWORD)MAKELONG(l, h))
// Signed 16-bit coordinates out of a mouse message's lparam.
#define GET_X_LPARAM(lp) ((int)(short)LOWORD(lp))
#define GET_Y_LPARAM(lp) ((int)(short)HIWORD(lp))
#define MOVEFILE_REPLACE_EXISTING 0x00000001u

// ---------------------------------------------------------------- KERNEL32
LPSTR GetCommandLineA(void);
HMODULE GetModuleHandleA(LPCSTR module_name);
BOOL MoveFileExA(LPCSTR existing_name, LPCSTR new_name, DWORD flags);

HRSRC FindResourceA(HMODULE module, LPCSTR name, LPCSTR type);
HGLOBAL LoadResource(HMODULE module, HRSRC resource);
LPVOID LockResource(HGLOBAL loaded);
DWORD SizeofResource(HMODULE module, HRSRC resource);
BOOL FreeResource(HGLOBAL loaded);

// ---------------------------------------------------------------- GDI32 and USER32
HBITMAP LoadBitmapA(HINSTANCE instance, LPCSTR name);
int GetObjectA(HANDLE object, int buffer_bytes, LPVOID buffer);
HDC CreateCompatibleDC(HDC dc);
HGDIOBJ SelectObject(HDC dc, HGDIOBJ object);
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x, int source_y,
            DWORD rop);
COLORREF GetPixel(HDC dc, int x, int y);
BOOL DeleteDC(HDC dc);
BOOL DeleteObject(HGDIOBJ object);
HRGN ExtCreateRegion(const XFORM* transform, DWORD data_bytes, const RGNDATA* data);

HBITMAP CreateCompatibleBitmap(HDC dc, int width, int height);
HGDIOBJ GetStockObject(int index);
int FillRect(HDC dc, const RECT* rect, HBRUSH brush);

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT flags);

// ---------------------------------------------------------------- USER32: windows
ATOM RegisterClassA(const WNDCLASSA* window_class);
BOOL UnregisterClassA(LPCSTR class_name, HINSTANCE instance);
HWND CreateWindowExA(DWORD ex_style, LPCSTR class_name, LPCSTR window_name, DWORD style, int x,
                     int y, int width, int height, HWND parent, HMENU menu, HINSTANCE instance,
                     LPVOID param);
BOOL ShowWindow(HWND window, int show_command);
BOOL DestroyWindow(HWND window);
BOOL IsWindow(HWND window);
BOOL GetWindowRect(HWND window, RECT* rect_out);
int GetSystemMetrics(int index);
LONG_PTR SetWindowLongPtrA(HWND window, int index, LONG_PTR value);
LONG_PTR GetWindowLongPtrA(HWND window, int index);
BOOL SetPropA(HWND window, LPCSTR name, HANDLE data);
HANDLE GetPropA(HWND window, LPCSTR name);
HANDLE RemovePropA(HWND window, LPCSTR name);
int SetWindowRgn(HWND window, HRGN region, BOOL redraw);

// ---------------------------------------------------------------- USER32: messages
BOOL PeekMessageA(MSG* message_out, HWND window, UINT first_message, UINT last_message,
                  UINT remove);
BOOL PostMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
void PostQuitMessage(int exit_code);
LRESULT SendMessageA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
BOOL TranslateMessage(const MSG* message);
LRESULT DispatchMessageA(const MSG* message);
LRESULT CallWindowProcA(WNDPROC proc, HWND window, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT DefWindowProcA(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// ---------------------------------------------------------------- USER32: waiting for input
// MsgWaitForMultipleObjects with no handles: sleeps until input arrives or the time runs
// out, so that a message loop with nothing to do costs nothing.
#define QS_ALLINPUT 0x04FFu
#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_TIMEOUT 0x00000102u
#define WAIT_FAILED 0xFFFFFFFFu
DWORD MsgWaitForMultipleObjects(DWORD handle_count, const HANDLE* handles, BOOL wait_all,
                                DWORD milliseconds, DWORD wake_mask);

// ---------------------------------------------------------------- USER32: painting
BOOL InvalidateRect(HWND window, const RECT* rect, BOOL erase);
HDC BeginPaint(HWND window, PAINTSTRUCT* paint_out);
BOOL EndPaint(HWND window, const PAINTSTRUCT* paint);

// ---------------------------------------------------------------- USER32: cursor
HCURSOR LoadCursorA(HINSTANCE instance, LPCSTR name);
HCURSOR SetCursor(HCURSOR cursor);
BOOL GetCursorPos(POINT* point_out);
BOOL SetCursorPos(int x, int y);
BOOL ScreenToClient(HWND window, POINT* point);

// ---------------------------------------------------------------- other programs' windows
// A top-level window of the display with this title whose program has this program's
// window class (X class; null: any class), or null; its handle serves only
// SetForegroundWindow. SetForegroundWindow activates and raises a window.
HWND FindWindowA(LPCSTR class_name, LPCSTR window_name);
BOOL SetForegroundWindow(HWND window);

// ---------------------------------------------------------------- a connection to wake on
// The layer's own addition, for connections the program services in its message loop (the
// desktop's media controls on the session bus): MsgWaitForMultipleObjects also ends when
// this file descriptor has input, as Windows' wait ends on a handle it is given. -1: none.
void winapi_wake_on_input(int fd);

// ---------------------------------------------------------------- start-up hand-over
// What the Windows start-up does before WinMain: the process's main() gives its argv to
// the services layer, which builds the command line from it as Windows would show it
// (the program path first, arguments separated by spaces, each quoted where it holds a
// space, a tab or nothing). Called once, before GetCommandLineA is first used.
void winapi_set_command_line(int argc, char** argv);

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_tail,
                   int show_command);

#endif  // !_WIN32
