// Reads back what a released tapestrel.exe carries, as Windows itself sees
// it, one fact per line for the release tests to check:
//
//   release_probe version EXE
//     fixed 1.0.0.0
//     string ProductName Tapestrel
//   release_probe manifest EXE
//     manifest 1 bytes=1234
//     xml well-formed
//     element assemblyIdentity parent=dependentAssembly name=... version=...
//     element dpiAware parent=windowsSettings text=true
//     activation-context ok
//     comctl32 6.0
#include <windows.h>
#include <msxml2.h>
#include <shlwapi.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

std::string Narrow(const wchar_t* text) {
  if (!text) return "";
  int n =
      WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? n - 1 : 0, '\0');
  if (n > 1)
    WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), n, nullptr, nullptr);
  return out;
}

int Version(const char* exe) {
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeA(exe, &ignored);
  if (size == 0) {
    std::printf("no-version-info %lu\n", GetLastError());
    return 1;
  }
  std::vector<char> data(size);
  if (!GetFileVersionInfoA(exe, 0, size, data.data())) {
    std::printf("no-version-info %lu\n", GetLastError());
    return 1;
  }
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT length = 0;
  if (VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed),
                     &length) &&
      fixed && fixed->dwSignature == VS_FFI_SIGNATURE) {
    std::printf("fixed %u.%u.%u.%u\n", HIWORD(fixed->dwFileVersionMS),
                LOWORD(fixed->dwFileVersionMS), HIWORD(fixed->dwFileVersionLS),
                LOWORD(fixed->dwFileVersionLS));
    std::printf(
        "fixed-product %u.%u.%u.%u\n", HIWORD(fixed->dwProductVersionMS),
        LOWORD(fixed->dwProductVersionMS), HIWORD(fixed->dwProductVersionLS),
        LOWORD(fixed->dwProductVersionLS));
    std::printf("file-type %s\n",
                fixed->dwFileType == VFT_APP ? "app" : "other");
  }
  struct Translation {
    WORD language, code_page;
  }* translations = nullptr;
  if (!VerQueryValueA(data.data(), "\\VarFileInfo\\Translation",
                      reinterpret_cast<void**>(&translations), &length) ||
      length < sizeof *translations) {
    std::printf("no-translation\n");
    return 0;
  }
  for (const char* name : {"ProductName", "ProductVersion", "FileVersion",
                           "FileDescription", "OriginalFilename"}) {
    char key[128];
    std::snprintf(key, sizeof key, "\\StringFileInfo\\%04x%04x\\%s",
                  translations[0].language, translations[0].code_page, name);
    char* value = nullptr;
    if (VerQueryValueA(data.data(), key, reinterpret_cast<void**>(&value),
                       &length) &&
        value)
      std::printf("string %s %s\n", name, value);
  }
  return 0;
}

// Every element with its parent, attributes and leaf text.
void DumpElements(IXMLDOMDocument* document) {
  IXMLDOMNodeList* all = nullptr;
  BSTR star = SysAllocString(L"*");
  HRESULT hr = document->getElementsByTagName(star, &all);
  SysFreeString(star);
  if (FAILED(hr) || !all) return;
  long count = 0;
  all->get_length(&count);
  for (long i = 0; i < count; ++i) {
    IXMLDOMNode* node = nullptr;
    if (FAILED(all->get_item(i, &node)) || !node) continue;
    BSTR name = nullptr;
    node->get_nodeName(&name);
    std::string line = "element " + Narrow(name);
    SysFreeString(name);
    IXMLDOMNode* parent = nullptr;
    if (SUCCEEDED(node->get_parentNode(&parent)) && parent) {
      BSTR parent_name = nullptr;
      parent->get_nodeName(&parent_name);
      line += " parent=" + Narrow(parent_name);
      SysFreeString(parent_name);
      parent->Release();
    }
    IXMLDOMNamedNodeMap* attributes = nullptr;
    if (SUCCEEDED(node->get_attributes(&attributes)) && attributes) {
      long n = 0;
      attributes->get_length(&n);
      for (long a = 0; a < n; ++a) {
        IXMLDOMNode* attribute = nullptr;
        if (FAILED(attributes->get_item(a, &attribute)) || !attribute) continue;
        BSTR key = nullptr, value = nullptr;
        attribute->get_nodeName(&key);
        attribute->get_text(&value);
        line += " " + Narrow(key) + "=" + Narrow(value);
        SysFreeString(key);
        SysFreeString(value);
        attribute->Release();
      }
      attributes->Release();
    }
    IXMLDOMNode* child = nullptr;
    DOMNodeType type = NODE_INVALID;
    if (SUCCEEDED(node->get_firstChild(&child)) && child) {
      child->get_nodeType(&type);
      if (type == NODE_TEXT) {
        BSTR text = nullptr;
        node->get_text(&text);
        line += " text=" + Narrow(text);
        SysFreeString(text);
      }
      child->Release();
    }
    std::printf("%s\n", line.c_str());
    node->Release();
  }
  all->Release();
}

void CheckXml(const std::string& xml) {
  CoInitialize(nullptr);
  CLSID clsid;
  IXMLDOMDocument* document = nullptr;
  if (FAILED(CLSIDFromProgID(L"Msxml2.DOMDocument.6.0", &clsid)) ||
      FAILED(CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER,
                              IID_IXMLDOMDocument,
                              reinterpret_cast<void**>(&document)))) {
    std::printf("xml no-parser\n");
    return;
  }
  document->put_async(VARIANT_FALSE);
  document->put_validateOnParse(VARIANT_FALSE);
  int n = MultiByteToWideChar(CP_UTF8, 0, xml.data(),
                              static_cast<int>(xml.size()), nullptr, 0);
  std::wstring wide(n, L'\0');
  MultiByteToWideChar(CP_UTF8, 0, xml.data(), static_cast<int>(xml.size()),
                      wide.data(), n);
  // loadXML takes text, not bytes: the declaration's encoding must go.
  size_t declaration_end = wide.find(L"?>");
  if (wide.rfind(L"<?xml", 0) == 0 && declaration_end != std::wstring::npos)
    wide.erase(0, declaration_end + 2);
  BSTR text = SysAllocStringLen(wide.data(), static_cast<UINT>(wide.size()));
  VARIANT_BOOL ok = VARIANT_FALSE;
  document->loadXML(text, &ok);
  SysFreeString(text);
  if (ok == VARIANT_TRUE) {
    std::printf("xml well-formed\n");
    DumpElements(document);
  } else {
    IXMLDOMParseError* error = nullptr;
    long line = 0;
    BSTR reason = nullptr;
    if (SUCCEEDED(document->get_parseError(&error)) && error) {
      error->get_line(&line);
      error->get_reason(&reason);
      error->Release();
    }
    std::printf("xml error line=%ld %s\n", line, Narrow(reason).c_str());
    SysFreeString(reason);
  }
  document->Release();
}

// The manifest as the loader takes it: an activation context from the
// resource, and the Common Controls that it then binds.
void CheckActivation(const char* exe) {
  ACTCTXA context = {};
  context.cbSize = sizeof context;
  context.dwFlags = ACTCTX_FLAG_RESOURCE_NAME_VALID;
  context.lpSource = exe;
  context.lpResourceName = MAKEINTRESOURCEA(1);
  HANDLE handle = CreateActCtxA(&context);
  if (handle == INVALID_HANDLE_VALUE) {
    std::printf("activation-context error %lu\n", GetLastError());
    return;
  }
  std::printf("activation-context ok\n");
  ULONG_PTR cookie = 0;
  if (ActivateActCtx(handle, &cookie)) {
    if (HMODULE comctl = LoadLibraryA("comctl32.dll")) {
      auto get = reinterpret_cast<DLLGETVERSIONPROC>(
          reinterpret_cast<void*>(GetProcAddress(comctl, "DllGetVersion")));
      DLLVERSIONINFO info = {};
      info.cbSize = sizeof info;
      if (get && SUCCEEDED(get(&info)))
        std::printf("comctl32 %lu.%lu\n", info.dwMajorVersion,
                    info.dwMinorVersion);
      // Wine's side-by-side copy tells its version by its folder only.
      char path[MAX_PATH] = {};
      GetModuleFileNameA(comctl, path, MAX_PATH);
      std::printf("comctl32-path %s\n", path);
      FreeLibrary(comctl);
    }
    DeactivateActCtx(0, cookie);
  }
  ReleaseActCtx(handle);
}

int Manifest(const char* exe) {
  HMODULE module = LoadLibraryExA(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE);
  if (!module) {
    std::printf("unreadable %lu\n", GetLastError());
    return 1;
  }
  HRSRC found = FindResourceA(module, MAKEINTRESOURCEA(1), RT_MANIFEST);
  if (!found) {
    std::printf("no-manifest\n");
    FreeLibrary(module);
    return 0;
  }
  DWORD size = SizeofResource(module, found);
  HGLOBAL loaded = LoadResource(module, found);
  const char* bytes = static_cast<const char*>(LockResource(loaded));
  std::string xml(bytes ? bytes : "", bytes ? size : 0);
  FreeLibrary(module);
  std::printf("manifest 1 bytes=%lu\n", size);
  CheckXml(xml);
  CheckActivation(exe);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "version") == 0)
    return Version(argv[2]);
  if (argc == 3 && std::strcmp(argv[1], "manifest") == 0)
    return Manifest(argv[2]);
  std::fputs("usage: release_probe version|manifest EXE\n", stderr);
  return 64;
}
