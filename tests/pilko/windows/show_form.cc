// Shows the calculator as a script would (LTov.clsTov created by ProgID,
// ShowTovForm called by name) and runs the window's messages until it is
// closed or `seconds` (first argument, default 10) have passed. Used by
// `make windows-screenshot`; not a test.
#include <windows.h>

#include <oleauto.h>

#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
  const DWORD seconds = argc > 1 ? static_cast<DWORD>(std::atoi(argv[1])) : 10;
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  CLSID clsid{};
  IDispatch* tov = nullptr;
  if (FAILED(CLSIDFromProgID(L"LTov.clsTov", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IDispatch,
                              reinterpret_cast<void**>(&tov)))) {
    std::fprintf(stderr, "show_form: LTov.clsTov is not registered\n");
    return 1;
  }
  LPOLESTR name[] = {const_cast<LPOLESTR>(L"ShowTovForm")};
  DISPID id = 0;
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  EXCEPINFO error{};
  if (FAILED(tov->GetIDsOfNames(IID_NULL, name, 1, LOCALE_USER_DEFAULT, &id)) ||
      FAILED(tov->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &none, nullptr, &error,
                         nullptr))) {
    std::fprintf(stderr, "show_form: ShowTovForm failed\n");
    return 1;
  }
  std::printf("show_form: shown\n");
  std::fflush(stdout);
  const DWORD end = GetTickCount() + seconds * 1000;
  HWND form = FindWindowW(L"PilkoTovForm", nullptr);
  while (GetTickCount() < end && form != nullptr && IsWindow(form)) {
    MsgWaitForMultipleObjects(0, nullptr, FALSE, 100, QS_ALLINPUT);
    MSG message;
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  }
  if (form != nullptr && IsWindow(form)) SendMessageW(form, WM_CLOSE, 0, 0);
  tov->Release();
  CoUninitialize();
  return 0;
}
