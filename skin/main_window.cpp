// The main window: its class, its creation centred on the screen, and its class
// procedure. The skin attached to it (skin_window.cpp) stands in front of this procedure
// and sends every left-button press here as a press on a caption.
#include "main_window.h"

#include "skin.h"

HWND main_window = nullptr;

// A media command as the key that stands for it (WM_APPCOMMAND comes from keyboards and
// remotes whose keys Windows does not report as WM_KEYDOWN); 0 for other commands.
static UINT media_command_key(LPARAM lparam) {
  switch (GET_APPCOMMAND_LPARAM(lparam)) {
    case APPCOMMAND_MEDIA_NEXTTRACK: return VK_MEDIA_NEXT_TRACK;
    case APPCOMMAND_MEDIA_PREVIOUSTRACK: return VK_MEDIA_PREV_TRACK;
    case APPCOMMAND_MEDIA_STOP: return VK_MEDIA_STOP;
    case APPCOMMAND_MEDIA_PLAY_PAUSE: return VK_MEDIA_PLAY_PAUSE;
    case APPCOMMAND_MEDIA_PLAY: return VK_PLAY;
    case APPCOMMAND_MEDIA_PAUSE: return VK_PAUSE;
    default: return 0;
  }
}

bool create_main_window(int width, int height) {
  WNDCLASSA window_class = {};
  window_class.style = CS_OWNDC;
  window_class.lpfnWndProc = main_window_proc;
  window_class.cbClsExtra = 0;
  window_class.cbWndExtra = 0;
  window_class.hInstance = GetModuleHandleA(nullptr);
  window_class.hIcon = nullptr;  // the program file's icon is not the class's
  window_class.hCursor = LoadCursorA(nullptr, IDC_ARROW);
  window_class.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
  window_class.lpszMenuName = nullptr;
  window_class.lpszClassName = "disk";
  if (RegisterClassA(&window_class) == 0) return false;

  // The screen size is taken as unsigned 16-bit; the difference is signed and halved
  // toward zero, so a screen narrower than the window puts it at 0 or to the left of it.
  const int screen_width = static_cast<WORD>(GetSystemMetrics(SM_CXSCREEN));
  const int screen_height = static_cast<WORD>(GetSystemMetrics(SM_CYSCREEN));
  const int x = (screen_width - width) / 2;
  const int y = (screen_height - height) / 2;
  main_window = CreateWindowExA(0, "disk", "Quillbox", WS_POPUP, x, y, width, height, nullptr,
                                nullptr, GetModuleHandleA(nullptr), nullptr);
  return main_window != nullptr;
}

LRESULT CALLBACK main_window_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  switch (message) {
    case WM_PAINT: {
      PAINTSTRUCT paint;
      HDC target = BeginPaint(window, &paint);
      BitBlt(target, 0, 0, app_skin.width(), app_skin.height(), app_skin.surface(), 0, 0, SRCCOPY);
      EndPaint(window, &paint);
      break;
    }
    case WM_CLOSE:
      if (player.click_flag == 0) player.quit_flag = 1;
      break;
    case WM_DESTROY:
      // Every end of the window ends the program, a close during a move included.
      player.quit_flag = 1;
      break;
    case WM_NCLBUTTONDOWN: player.click_flag = 1; break;
    case WM_KEYDOWN:
      if (wparam == VK_ESCAPE) {
        PostQuitMessage(0);
        break;
      }
      // One action a press: a held key's repeats (bit 30 of lparam) do nothing.
      if ((lparam & (1 << 30)) == 0) player.key_flag = static_cast<UINT>(wparam);
      // Windows would turn a media key's press into a WM_APPCOMMAND as well: taken here,
      // it goes no further, so that it acts once.
      if (wparam == VK_MEDIA_NEXT_TRACK || wparam == VK_MEDIA_PREV_TRACK ||
          wparam == VK_MEDIA_STOP || wparam == VK_MEDIA_PLAY_PAUSE)
        return 0;
      break;
    case WM_APPCOMMAND:
      // A command the program takes is answered TRUE and goes no further.
      player.key_flag = media_command_key(lparam);
      if (player.key_flag != 0) return TRUE;
      break;
    default: break;
  }
  return DefWindowProcA(window, message, wparam, lparam);
}
