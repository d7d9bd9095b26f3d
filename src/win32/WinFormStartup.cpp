// TMainForm on Win32: the toolkit's steps of both windows' start-up.
#include "platform/Error.h"
#include "platform/Utf.h"
#include "platform/Process.h"
#include "platform/WinHandle.h"
#include "resources/Bundle.h"
#include "win32/Shortcut.h"
#include "win32/WinIcon.h"
#include "win32/WicImage.h"
#include "win32/WinForm.h"

namespace {
std::wstring W(const std::u16string& s) { return std::wstring(s.begin(), s.end()); }
}  // namespace

void WinForm::CreateDesktopIcon(const std::u16string& target, const std::u16string& name,
                                const std::u16string& workingFolder, const std::u16string& description) {
  const std::wstring desktop = UserDesktopFolder();
  if (desktop.empty()) return;
  // The shortcut shows the deployment's icon: an .ico beside the launcher
  // (the executable's own icon is the one it was built with). Where the
  // folder cannot take it, the shortcut shows the executable's icon.
  std::wstring iconFile;
  if (const std::vector<uint8_t>* png = ctx_.place.bundle->Find(kIconResource)) {
    std::filesystem::path path = ExecutablePath();
    path.replace_extension(L".ico");
    int err = 0;
    if (WriteIconFile(DecodePng(*png), path, err)) iconFile = path.wstring();
  }
  ::CreateDesktopIcon(W(target), W(name), W(workingFolder), W(description), desktop, iconFile);
}

RgbaImage WinForm::PackImage(int32_t number) const {
  RgbaImage image = DecodePng(PackPng(number));
  if (image.null()) throw LauncherError("Image " + std::to_string(number) + " of the skin pack is no valid PNG image");
  return image;
}

void WinForm::BackgroundSetUp() {
  LoadPack();
  const RgbaImage skinImage = PackImage(-1);
  SetWindowPos(hwnd_, nullptr, 0, 0, skinImage.width, skinImage.height, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  layered_ = skin::Premultiply(skinImage);
  SetWindowLongPtrW(hwnd_, GWL_EXSTYLE, GetWindowLongPtrW(hwnd_, GWL_EXSTYLE) | WS_EX_LAYERED);
  UpdateLayered();
  // The layered window is composed by the system from now on; its controls go.
  for (size_t i = 0; i < controls_.size(); ++i) KillTimer(hwnd_, i + 1);
  controls_.clear();
}

bool WinForm::RegisterFont(const std::vector<uint8_t>& data) {
  DWORD fonts = 0;
  return AddFontMemResourceEx(const_cast<uint8_t*>(data.data()), static_cast<DWORD>(data.size()), nullptr, &fonts) !=
         nullptr;
}

std::vector<skin::ShapeControl> WinForm::ShapeControls() const {
  std::vector<skin::ShapeControl> out;
  for (const auto& c : controls_) {
    skin::ShapeControl s{c->d->name, c->kind, c->rect, c->visible, c->tag.load(), {}};
    // Only a PNG face can be partly transparent.
    if (c->kind == skin::ControlKind::Button && c->face.isPng) s.picture = c->face.image;
    out.push_back(std::move(s));
  }
  return out;
}

void WinForm::CreateTaskbar() {
  taskbar = nullptr;
  ComPtr<ITaskbarList3> list;
  if (FAILED(CoCreateInstance(CLSID_TaskbarList, nullptr, CLSCTX_ALL, IID_ITaskbarList3, list.OutVoid()))) return;
  if (FAILED(list->HrInit())) return;
  HWND main = MainForm ? MainForm->hwnd_ : hwnd_;
  list->SetProgressState(main, TBPF_NOPROGRESS);
  taskbarObject_ = std::make_unique<WinTaskbar>(std::move(list), main);
  taskbar = taskbarObject_.get();
}

void WinForm::HitMaskSetUp() {
  RECT r;
  GetWindowRect(hwnd_, &r);
  hitMask_ = skin::BuildHitMask(r.right - r.left, r.bottom - r.top, ShapeControls());
}

// The launcher never loads a page: the web view is only Panel1's place.
void WinForm::CreateBrowser() {}

void WinForm::SetLabelsFace(const std::u16string& face) {
  for (const char* name : {"lblStatus", "downloadStatus", "speedStatus", "totalProgress", "fileProgress"}) {
    WinControl& label = Bound(name);
    label.fontFace = W(face);
    if (label.font) DeleteObject(label.font);
    label.font = nullptr;
    Changed(label);
  }
}
