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
#pragma once

#ifdef _WIN32

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#else  // !_WIN32

#include <cstdint>

// ---------------------------------------------------------------- base types
#define WINAPI
#define CALLBACK
#define APIENTRY

typedef int BOOL;
typedef unsigned char BYTE;
typedef uint16_t WORD;
typedef uint32_t DWORD;
typedef int32_t LONG;
typedef unsigned int UINT;
typedef float FLOAT;
typedef char CHAR;
typedef intptr_t LONG_PTR;   // pointer-sized, as on 64-bit Windows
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

#define SW_SHOWDEFAULT 10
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
BOOL BitBlt(HDC dest, int x, int y, int width, int height, HDC source, int source_x,
            int source_y, DWORD rop);
COLORREF GetPixel(HDC dc, int x, int y);
BOOL DeleteDC(HDC dc);
BOOL DeleteObject(HGDIOBJ object);
HRGN ExtCreateRegion(const XFORM* transform, DWORD data_bytes, const RGNDATA* data);

int MessageBoxA(HWND owner, LPCSTR text, LPCSTR caption, UINT flags);

// ---------------------------------------------------------------- start-up hand-over
// What the Windows start-up does before WinMain: the process's main() gives its argv to
// the services layer, which builds the command line from it as Windows would show it
// (the program path first, arguments separated by spaces, each quoted where it holds a
// space, a tab or nothing). Called once, before GetCommandLineA is first used.
void winapi_set_command_line(int argc, char** argv);

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous_instance, LPSTR command_tail,
                   int show_command);

#endif  // !_WIN32
