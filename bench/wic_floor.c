/* The least a run of the Windows build can do under Wine: decode the picture
 * with WIC, as the program does, or write as many bytes as the bitmap holds
 * beside the target, flush them and move them over it. Each mode is timed
 * as a whole process; the two add up to the floor. */
#define COBJMACROS
#include <windows.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <wincodec.h>

static int decode(const char *path) {
  WCHAR wide[MAX_PATH];
  if (!MultiByteToWideChar(CP_UTF8, 0, path, -1, wide, MAX_PATH)) return 1;
  if (FAILED(CoInitializeEx(NULL, COINIT_MULTITHREADED))) return 1;
  IWICImagingFactory *factory = NULL;
  IWICBitmapDecoder *decoder = NULL;
  IWICBitmapFrameDecode *frame = NULL;
  IWICFormatConverter *converter = NULL;
  UINT width = 0, height = 0;
  if (FAILED(CoCreateInstance(&CLSID_WICImagingFactory, NULL,
                              CLSCTX_INPROC_SERVER, &IID_IWICImagingFactory,
                              (void **)&factory)) ||
      FAILED(IWICImagingFactory_CreateDecoderFromFilename(
          factory, wide, NULL, GENERIC_READ, WICDecodeMetadataCacheOnDemand,
          &decoder)) ||
      FAILED(IWICBitmapDecoder_GetFrame(decoder, 0, &frame)) ||
      FAILED(IWICImagingFactory_CreateFormatConverter(factory, &converter)) ||
      FAILED(IWICFormatConverter_Initialize(
          converter, (IWICBitmapSource *)frame, &GUID_WICPixelFormat24bppBGR,
          WICBitmapDitherTypeNone, NULL, 0.0, WICBitmapPaletteTypeCustom)) ||
      FAILED(IWICFormatConverter_GetSize(converter, &width, &height))) {
    fprintf(stderr, "wic_floor: %s: not decoded\n", path);
    return 1;
  }
  UINT stride = (width * 3 + 3) & ~3u;
  BYTE *pixels = malloc((size_t)stride * height);
  if (!pixels || FAILED(IWICFormatConverter_CopyPixels(
                     converter, NULL, stride, stride * height, pixels))) {
    fprintf(stderr, "wic_floor: %s: not copied\n", path);
    return 1;
  }
  printf("%u %u\n", width, height);
  return 0;
}

static int write_bytes(long long count, const char *path) {
  enum { CHUNK = 1 << 20 };
  static char chunk[CHUNK];
  memset(chunk, 0x5a, sizeof chunk);
  char temporary[MAX_PATH];
  snprintf(temporary, sizeof temporary, "%s.tmp", path);
  HANDLE file = CreateFileA(temporary, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, NULL);
  if (file == INVALID_HANDLE_VALUE) return 1;
  while (count > 0) {
    DWORD part = count < CHUNK ? (DWORD)count : CHUNK, done = 0;
    if (!WriteFile(file, chunk, part, &done, NULL) || done == 0) return 1;
    count -= done;
  }
  if (!FlushFileBuffers(file) || !CloseHandle(file) ||
      !MoveFileExA(temporary, path,
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    fprintf(stderr, "wic_floor: %s: not written\n", path);
    return 1;
  }
  return 0;
}

int main(int argc, char **argv) {
  if (argc == 3 && strcmp(argv[1], "decode") == 0) return decode(argv[2]);
  if (argc == 4 && strcmp(argv[1], "write") == 0)
    return write_bytes(atoll(argv[2]), argv[3]);
  fprintf(stderr,
          "usage: wic_floor decode PICTURE\n"
          "       wic_floor write BYTES FILE\n");
  return 2;
}
