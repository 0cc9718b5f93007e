// TIOParams: everything about an image file that is not pixels — what a reader found (format,
// size, depth, resolution, page count, metadata) and what a writer should do (per-format options).
//
// The fields of each group are listed once, in the QV_IOPARAMS_* lists below, with their default
// after a reset. From those lists come the member declarations, the resets and the parameter
// streams (SaveToStream/LoadFromStream), so adding a field to a list is all a new option needs.
// A few fields are coupled to others and therefore have setters: DpiX/DpiY (with the EXIF
// resolution), PageIndex and ImageCount (with the per-format page indexes), Xmp (with the
// property dictionary).
#pragma once

#include <array>
#include <cstdint>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "image/global_settings.h"
#include "image/icc.h"
#include "image/pixel_format.h"

class TImBitmap;
class TImageIO;

// ---- value types of the parameter record --------------------------------------------------------

using TIOBytes = std::vector<uint8_t>;
using TIOStrings = std::vector<std::string>;
using TIOReal2 = std::array<double, 2>;
using TIOReal3 = std::array<double, 3>;
using TIOReal6 = std::array<double, 6>;
using TIOInt2 = std::array<int, 2>;
using TIOInt4 = std::array<int, 4>;

// One application or comment marker of a JPEG stream: the marker code (0xE0 … 0xEF, 0xFE) and its
// data without the two length bytes.
struct TImJpegMarker {
  uint8_t Code = 0;
  TIOBytes Data;
  friend bool operator==(const TImJpegMarker&, const TImJpegMarker&) = default;
};

// One IPTC item (record, dataset, data).
struct TImIptcItem {
  int Record = 0;
  int Dataset = 0;
  TIOBytes Data;
  friend bool operator==(const TImIptcItem&, const TImIptcItem&) = default;
};

// A calendar date and time (the TGA stamp).
struct TImDateTime {
  int Year = 0, Month = 0, Day = 0, Hour = 0, Minute = 0, Second = 0;
  // Now in local time, or SOURCE_DATE_EPOCH in UTC when it is set (see image/file_time.h).
  static TImDateTime Now();
  friend bool operator==(const TImDateTime&, const TImDateTime&) = default;
};

// Width and height of one icon image.
struct TImIconSize {
  int Width = 0, Height = 0;
  friend bool operator==(const TImIconSize&, const TImIconSize&) = default;
};
using TIOIconSizes = std::array<TImIconSize, 16>;
using TIOIconBitCounts = std::array<int, 16>;

// ---- paper sizes --------------------------------------------------------------------------------

// The named page sizes of the PDF and PostScript writers, in points (1/72 inch). Code 12, "Auto",
// is 0 × 0: the page takes the image's size.
struct TImPaperSize {
  const char* Name;
  int Width;
  int Height;
};
inline constexpr int kPaperCount = 13;
extern const TImPaperSize kPaperSizes[kPaperCount];
// Code of a paper name (case-insensitive), or `defaultCode` when there is none of that name.
int PaperIndexFromName(const std::string& name, int defaultCode);
// Name of a paper code, or "" for an unknown code.
std::string PaperName(int code);

// LenientRead: a damaged image (a TIFF strip or tile cut off or broken, a GIF frame with an invalid
// LZW code) is kept as far as it could be decoded, the rows after the damage left blank
// (transparent where the image has an alpha channel, else white), and the read succeeds with a
// warning that names the first blank row (Progress::Warn, TImageIO::LastWarning). Off, such files
// fail.

// ---- the field lists
// ----------------------------------------------------------------------------- X(type, name,
// default)

#define QV_IOPARAMS_GENERAL(X)       \
  X(int, BitsPerSample, 8)           \
  X(std::string, FileName, {})       \
  X(int, SamplesPerPixel, 3)         \
  X(int, Width, 0)                   \
  X(int, Height, 0)                  \
  X(int, FileType, 0)                \
  X(bool, GetThumbnail, false)       \
  X(bool, ReadMetadata, true)        \
  X(bool, EnableAlpha, false)        \
  X(int, OriginalWidth, 0)           \
  X(int, OriginalHeight, 0)          \
  X(bool, NativePixelFormat, false)  \
  X(std::vector<TRGB>, ColorMap, {}) \
  X(int, ColorMapCount, 0)           \
  X(bool, LenientRead, false)        \
  X(bool, Dither, false) /* palettes the writer builds: Floyd–Steinberg (image/dither.h) */

// EXIF fields (tag numbers in the comments); -1 or empty means absent.
#define QV_IOPARAMS_EXIF(X)                                                              \
  X(bool, HasExif, false)                                                                \
  X(std::vector<int>, ExifTags, {})               /* tags met while reading */           \
  X(std::string, ExifImageDescription, {})        /* 270 */                              \
  X(std::string, ExifMake, {})                    /* 271 */                              \
  X(std::string, ExifModel, {})                   /* 272 */                              \
  X(int, ExifOrientation, 1)                      /* 274 */                              \
  X(int, ExifResolutionUnit, -1)                  /* 296 */                              \
  X(std::string, ExifSoftware, {})                /* 305 */                              \
  X(std::string, ExifDateTime, {})                /* 306 */                              \
  X(std::string, ExifArtist, {})                  /* 315 */                              \
  X(TIOReal2, ExifWhitePoint, (TIOReal2{-1, -1})) /* 318 */                              \
  X(int, ExifYCbCrPositioning, -1)                /* 531 */                              \
  X(TIOReal6, ExifPrimaryChromaticities, (TIOReal6{-1, -1, -1, -1, -1, -1})) /* 319 */   \
  X(TIOReal3, ExifYCbCrCoefficients, (TIOReal3{-1, -1, -1}))                 /* 529 */   \
  X(TIOReal6, ExifReferenceBlackWhite, (TIOReal6{-1, -1, -1, -1, -1, -1}))   /* 532 */   \
  X(std::string, ExifCopyright, {})                                          /* 33432 */ \
  X(int, ExifRating, -1)                                                     /* 18246 */ \
  X(std::string, ExifXPTitle, {})                                            /* 40091 */ \
  X(std::string, ExifXPComment, {})                                          /* 40092 */ \
  X(std::string, ExifXPAuthor, {})                                           /* 40093 */ \
  X(std::string, ExifXPKeywords, {})                                         /* 40094 */ \
  X(std::string, ExifXPSubject, {})                                          /* 40095 */ \
  X(double, ExifExposureTime, -1)                                            /* 33434 */ \
  X(double, ExifFNumber, -1)                                                 /* 33437 */ \
  X(int, ExifExposureProgram, -1)                                            /* 34850 */ \
  X(TIOInt2, ExifISOSpeedRatings, (TIOInt2{-1, -1}))                         /* 34855 */ \
  X(std::string, ExifVersion, {})                                            /* 36864 */ \
  X(std::string, ExifDateTimeOriginal, {})                                   /* 36867 */ \
  X(std::string, ExifDateTimeDigitized, {})                                  /* 36868 */ \
  X(double, ExifCompressedBitsPerPixel, -1)                                  /* 37122 */ \
  X(double, ExifShutterSpeedValue, -1)                                       /* 37377 */ \
  X(double, ExifApertureValue, -1)                                           /* 37378 */ \
  X(double, ExifBrightnessValue, -1)                                         /* 37379 */ \
  X(double, ExifExposureBiasValue, -1)                                       /* 37380 */ \
  X(double, ExifMaxApertureValue, -1)                                        /* 37381 */ \
  X(double, ExifSubjectDistance, -1)                                         /* 37382 */ \
  X(int, ExifMeteringMode, -1)                                               /* 37383 */ \
  X(int, ExifLightSource, -1)                                                /* 37384 */ \
  X(int, ExifFlash, -1)                                                      /* 37385 */ \
  X(double, ExifFocalLength, -1)                                             /* 37386 */ \
  X(std::string, ExifSubsecTime, {})                                         /* 37520 */ \
  X(std::string, ExifSubsecTimeOriginal, {})                                 /* 37521 */ \
  X(std::string, ExifSubsecTimeDigitized, {})                                /* 37522 */ \
  X(std::string, ExifFlashPixVersion, {})                                    /* 40960 */ \
  X(int, ExifColorSpace, -1)                                                 /* 40961 */ \
  X(int, ExifPixelXDimension, -1)                                            /* 40962 */ \
  X(int, ExifPixelYDimension, -1)                                            /* 40963 */ \
  X(std::string, ExifRelatedSoundFile, {})                                   /* 40964 */ \
  X(double, ExifFocalPlaneXResolution, -1)                                   /* 41486 */ \
  X(double, ExifFocalPlaneYResolution, -1)                                   /* 41487 */ \
  X(int, ExifFocalPlaneResolutionUnit, -1)                                   /* 41488 */ \
  X(int, ExifSubjectLocationX, -1)                                           /* 41492 */ \
  X(int, ExifSubjectLocationY, -1)                                           /* 41492 */ \
  X(double, ExifExposureIndex, -1)                                           /* 41493 */ \
  X(int, ExifSensingMethod, -1)                                              /* 41495 */ \
  X(int, ExifFileSource, -1)                                                 /* 41728 */ \
  X(int, ExifSceneType, -1)                                                  /* 41729 */ \
  X(int, ExifExposureMode, -1)                                               /* 41986 */ \
  X(int, ExifWhiteBalance, -1)                                               /* 41987 */ \
  X(double, ExifDigitalZoomRatio, -1)                                        /* 41988 */ \
  X(int, ExifFocalLengthIn35mmFilm, -1)                                      /* 41989 */ \
  X(int, ExifSceneCaptureType, -1)                                           /* 41990 */ \
  X(int, ExifGainControl, -1)                                                /* 41991 */ \
  X(int, ExifContrast, -1)                                                   /* 41992 */ \
  X(int, ExifSaturation, -1)                                                 /* 41993 */ \
  X(int, ExifSharpness, -1)                                                  /* 41994 */ \
  X(int, ExifSubjectDistanceRange, -1)                                       /* 41996 */ \
  X(std::string, ExifImageUniqueID, {})                                      /* 42016 */ \
  X(std::string, ExifCameraOwnerName, {})                                    /* 42032 */ \
  X(std::string, ExifBodySerialNumber, {})                                   /* 42033 */ \
  X(std::string, ExifLensMake, {})                                           /* 42035 */ \
  X(std::string, ExifLensModel, {})                                          /* 42036 */ \
  X(std::string, ExifLensSerialNumber, {})                                   /* 42037 */ \
  X(double, ExifGamma, -1)                                                   /* 42240 */ \
  X(TIOInt4, ExifSubjectArea, (TIOInt4{-1, -1, -1, -1}))                     /* 37396 */ \
  X(std::string, ExifUserComment, {})                                        /* 37510 */ \
  X(std::string, ExifUserCommentCode, {}) /* its character code */                       \
  X(TIOBytes, ExifMakerNote, {})          /* 37500 */                                    \
  X(std::string, ExifInteropIndex, {})    /* interoperability 1 */                       \
  X(std::string, ExifInteropVersion, {})  /* interoperability 2 */                       \
  X(std::string, GpsVersionID, {})        /* GPS 0 */                                    \
  X(std::string, GpsLatitudeRef, {})      /* GPS 1 */                                    \
  X(double, GpsLatitudeDegrees, -1)       /* GPS 2 */                                    \
  X(double, GpsLatitudeMinutes, -1)                                                      \
  X(double, GpsLatitudeSeconds, -1)                                                      \
  X(std::string, GpsLongitudeRef, {}) /* GPS 3 */                                        \
  X(double, GpsLongitudeDegrees, -1)  /* GPS 4 */                                        \
  X(double, GpsLongitudeMinutes, -1)                                                     \
  X(double, GpsLongitudeSeconds, -1)                                                     \
  X(int, GpsAltitudeRef, -1)      /* GPS 5 */                                            \
  X(double, GpsAltitude, -1)      /* GPS 6 */                                            \
  X(double, GpsTimeStampHour, -1) /* GPS 7 */                                            \
  X(double, GpsTimeStampMinute, -1)                                                      \
  X(double, GpsTimeStampSecond, -1)                                                      \
  X(std::string, GpsSatellites, {})      /* GPS 8 */                                     \
  X(std::string, GpsStatus, {})          /* GPS 9 */                                     \
  X(std::string, GpsMeasureMode, {})     /* GPS 10 */                                    \
  X(double, GpsDOP, -1)                  /* GPS 11 */                                    \
  X(std::string, GpsSpeedRef, {})        /* GPS 12 */                                    \
  X(double, GpsSpeed, -1)                /* GPS 13 */                                    \
  X(std::string, GpsTrackRef, {})        /* GPS 14 */                                    \
  X(double, GpsTrack, -1)                /* GPS 15 */                                    \
  X(std::string, GpsImgDirectionRef, {}) /* GPS 16 */                                    \
  X(double, GpsImgDirection, -1)         /* GPS 17 */                                    \
  X(std::string, GpsMapDatum, {})        /* GPS 18 */                                    \
  X(std::string, GpsDestLatitudeRef, {}) /* GPS 19 */                                    \
  X(double, GpsDestLatitudeDegrees, -1)  /* GPS 20 */                                    \
  X(double, GpsDestLatitudeMinutes, -1)                                                  \
  X(double, GpsDestLatitudeSeconds, -1)                                                  \
  X(std::string, GpsDestLongitudeRef, {}) /* GPS 21 */                                   \
  X(double, GpsDestLongitudeDegrees, -1)  /* GPS 22 */                                   \
  X(double, GpsDestLongitudeMinutes, -1)                                                 \
  X(double, GpsDestLongitudeSeconds, -1)                                                 \
  X(std::string, GpsDestBearingRef, {})   /* GPS 23 */                                   \
  X(double, GpsDestBearing, -1)           /* GPS 24 */                                   \
  X(std::string, GpsDestDistanceRef, {})  /* GPS 25 */                                   \
  X(double, GpsDestDistance, -1)          /* GPS 26 */                                   \
  X(std::string, GpsProcessingMethod, {}) /* GPS 27 */                                   \
  X(std::string, GpsAreaInformation, {})  /* GPS 28 */                                   \
  X(std::string, GpsDateStamp, {})        /* GPS 29 */                                   \
  X(int, GpsDifferential, -1)             /* GPS 30 */                                   \
  X(double, GpsHPositioningError, -1)     /* GPS 31 */

#define QV_IOPARAMS_TIFF(X)                                                                     \
  X(int, TiffCompression, 0)                                                                    \
  X(int, TiffImageIndex, 0)                                                                     \
  X(int, TiffSubIndex, -1)                                                                      \
  X(int, TiffPhotometric, 2)                                                                    \
  X(int, TiffPlanarConfig, 1)                                                                   \
  X(int, TiffXPos, 0)                                                                           \
  X(int, TiffYPos, 0)                                                                           \
  X(int, TiffTileToRead, -1)                                                                    \
  X(std::string, TiffDocumentName, {})                                                          \
  X(std::string, TiffImageDescription, {})                                                      \
  X(std::string, TiffPageName, {})                                                              \
  X(std::string, TiffSoftware, {})                                                              \
  X(int, TiffPageNumber, -1)                                                                    \
  X(int, TiffPageCount, -1)                                                                     \
  X(int, TiffOrientation, 1)                                                                    \
  X(bool, TiffAdjustOrientation, TImGlobalSettings::Instance().ParamDefaults.AdjustOrientation) \
  X(int, TiffNewSubfileType, 0)                                                                 \
  X(int, TiffJpegQuality, TImGlobalSettings::Instance().ParamDefaults.JpegQuality)              \
  X(int, TiffJpegColorSpace, 2)                                                                 \
  X(int, TiffZipLevel, 1)                                                                       \
  X(int, TiffStripCount, 0)                                                                     \
  X(int, TiffFillOrder, 1)                                                                      \
  X(int, TiffByteOrder, 1)                                                                      \
  X(TIOBytes, TiffPhotoshopData, {})                                                            \
  X(TIOBytes, TiffImageSourceData, {})                                                          \
  X(bool, TiffBigTiff, false)                                                                   \
  X(bool, TiffNormalizeFloat, true)

#define QV_IOPARAMS_GIF(X)             \
  X(std::string, GifVersion, "GIF89a") \
  X(int, GifImageIndex, 0)             \
  X(int, GifXPos, 0)                   \
  X(int, GifYPos, 0)                   \
  X(int, GifDelayTime, 0)              \
  X(bool, GifTransparent, false)       \
  X(TRGB, GifTransparentColor, {})     \
  X(bool, GifInterlaced, false)        \
  X(int, GifScreenWidth, 0)            \
  X(int, GifScreenHeight, 0)           \
  X(TRGB, GifBackgroundColor, {})      \
  X(int, GifAspectRatio, 0)            \
  X(TIOStrings, GifComments, {})       \
  X(int, GifDisposal, 2)               \
  X(bool, GifFrameOnly, false)

#define QV_IOPARAMS_JPEG(X)                                                        \
  X(int, JpegColorSpace, 2)                                                        \
  X(int, JpegQuality, TImGlobalSettings::Instance().ParamDefaults.JpegQuality)     \
  X(int, JpegDCTMethod, TImGlobalSettings::Instance().ParamDefaults.JpegDCTMethod) \
  X(int, JpegChromaSubsampling, 1)                                                 \
  X(bool, JpegOptimalHuffman, false)                                               \
  X(int, JpegSmooth, 0)                                                            \
  X(bool, JpegProgressive, false)                                                  \
  X(int, JpegScale, TImGlobalSettings::Instance().ParamDefaults.JpegScale)         \
  X(int, JpegScaleUsed, 1)                                                         \
  X(int, JpegWarningCount, 0)                                                      \
  X(int, JpegWarningCode, 0)                                                       \
  X(std::string, ExifNote, {}) /* what the last EXIF block left out */             \
  X(bool, JpegEnableAdjustOrientation,                                             \
    TImGlobalSettings::Instance().ParamDefaults.AdjustOrientation)                 \
  X(bool, JpegGetExifThumbnail, false)

// JPEG 2000: colour space 0 grey, 1 RGB, 2 YCbCr; the rate is a fraction of the raw size.
#define QV_IOPARAMS_J2000(X)       \
  X(int, J2000ColorSpace, 1)       \
  X(double, J2000Rate, 0.95)       \
  X(int, J2000ProgressionOrder, 0) \
  X(int, J2000Layers, 1)           \
  X(int, J2000TileParts, 1)        \
  X(int, J2000Reversible, 0)       \
  X(double, J2000QualityLimit, 100.0)

#define QV_IOPARAMS_BMP(X)     \
  X(int, BmpHeaderVersion, 1)  \
  X(int, BmpRleCompression, 0) \
  X(bool, BmpKeepAlpha, false) \
  X(bool, BmpNoFileHeader, false)

#define QV_IOPARAMS_ICON(X)                                             \
  X(int, IcoImageIndex, 0)                                              \
  X(TRGB, IcoBackground, (TRGB{255, 255, 255}))                         \
  X(TIOIconSizes, IcoSizes, {})                                         \
  X(TIOIconBitCounts, IcoBitCounts,                                     \
    (TIOIconBitCounts{8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0})) \
  X(bool, IcoPngEncoded, false)                                         \
  X(int, CurImageIndex, 0)                                              \
  X(int, CurXHotSpot, 0)                                                \
  X(int, CurYHotSpot, 0)

#define QV_IOPARAMS_PCX(X)      \
  X(int, PcxVersion, 5)         \
  X(bool, PcxRleEncoding, true) \
  X(int, DcxImageIndex, 0)

#define QV_IOPARAMS_PNG(X)       \
  X(bool, PngInterlaced, false)  \
  X(TRGB, PngBackground, {})     \
  X(int, PngFilter, 0)           \
  X(int, PngCompressionLevel, 5) \
  X(TIOStrings, PngTextKeys, {}) \
  X(TIOStrings, PngTextValues, {})

#define QV_IOPARAMS_TGA(X)                    \
  X(int, TgaXPos, 0)                          \
  X(int, TgaYPos, 0)                          \
  X(bool, TgaCompressed, true)                \
  X(std::string, TgaImageId, {})              \
  X(std::string, TgaAuthor, {})               \
  X(TImDateTime, TgaDate, TImDateTime::Now()) \
  X(std::string, TgaJobName, {})              \
  X(TRGB, TgaKeyColor, {})                    \
  X(double, TgaAspectRatio, 1.0)              \
  X(double, TgaGamma, 2.2)                    \
  X(bool, TgaGrayLevel, false)

#define QV_IOPARAMS_PS(X)    \
  X(int, PsPaperWidth, 595)  \
  X(int, PsPaperHeight, 842) \
  X(int, PsCompression, 1)   \
  X(std::string, PsTitle, "No Title")

#define QV_IOPARAMS_PDF(X)        \
  X(int, PdfPaperWidth, 595)      \
  X(int, PdfPaperHeight, 842)     \
  X(int, PdfMargin, 0)            \
  X(int, PdfCompression, 2)       \
  X(std::string, PdfTitle, {})    \
  X(std::string, PdfAuthor, {})   \
  X(std::string, PdfSubject, {})  \
  X(std::string, PdfKeywords, {}) \
  X(std::string, PdfCreator, {})  \
  X(std::string, PdfProducer, {})

#define QV_IOPARAMS_PSD(X)         \
  X(bool, PsdLargeDocument, false) \
  X(bool, PsdHasMergedData, true)  \
  X(bool, PsdMergedAlpha, false)

#define QV_IOPARAMS_PXM(X) X(TIOStrings, PxmComments, {})

// Camera raw, DICOM and the system codecs: outside the conversion path, defaults from the global
// parameter defaults.
#define QV_IOPARAMS_OTHER(X)                                                                    \
  X(bool, RawHalfSize, TImGlobalSettings::Instance().ParamDefaults.RawHalfSize)                 \
  X(bool, RawGetEmbeddedThumbnail, false)                                                       \
  X(bool, RawAutoAdjustColors, TImGlobalSettings::Instance().ParamDefaults.RawAutoAdjustColors) \
  X(bool, RawUseCameraWB, TImGlobalSettings::Instance().ParamDefaults.RawUseCameraWB)           \
  X(int, DicomImageIndex, 0)                                                                    \
  X(int, SysCodecImageIndex, 0)                                                                 \
  X(int, SysCodecTargetWidth, 0)                                                                \
  X(int, SysCodecTargetHeight, 0)

// WebP writer: quality 1 … 100 of lossy coding, lossless coding, and the encoder's effort 0 … 6
// (libwebp's method: more is slower and smaller).
#define QV_IOPARAMS_WEBP(X)    \
  X(int, WebpQuality, 80)      \
  X(bool, WebpLossless, false) \
  X(int, WebpEffort, 4)

// HEIC and AVIF writers: quality 1 … 100 and effort (HEIC 0 … 9, the HEVC encoder's presets from
// the fastest; AVIF 0 … 10, the AV1 encoder's speed counted from the fastest); AVIF chroma
// sampling (420 or 444), bits per sample (8 or 10) and lossless coding.
#define QV_IOPARAMS_HEIF(X) \
  X(int, HeicQuality, 50)   \
  X(int, HeicEffort, 6)     \
  X(int, AvifQuality, 60)   \
  X(int, AvifEffort, 4)     \
  X(int, AvifChroma, 420)   \
  X(int, AvifBitDepth, 8)   \
  X(bool, AvifLossless, false)

// JPEG XL writer: quality 1 … 100 mapped to a distance as cjxl maps it (90 is distance 1, 100
// lossless), or a distance 0.01 … 25 given outright (JxlDistance above 0 wins over the quality),
// lossless coding, and the encoder's effort 1 … 9 (more is slower and smaller).
#define QV_IOPARAMS_JXL(X)     \
  X(int, JxlQuality, 90)       \
  X(double, JxlDistance, 0.0)  \
  X(bool, JxlLossless, false)  \
  X(int, JxlEffort, 7)

// Metadata other than EXIF, each cleared by its own bit of ResetInfo.
#define QV_IOPARAMS_ANNOTATIONS(X)    \
  X(TIOBytes, ImagingAnnotations, {}) \
  X(TIOBytes, Annotations, {})
#define QV_IOPARAMS_DICOM(X)      \
  X(TIOBytes, DicomTags, {})      \
  X(double, DicomWindowCenter, 0) \
  X(double, DicomWindowWidth, 0)
#define QV_IOPARAMS_IPTC(X)                  \
  X(std::vector<TImIptcItem>, IptcItems, {}) \
  X(bool, IptcUserChanged, false)

#define QV_IOPARAMS_DECLARE(type, name, def) type name = def;

class TIOParams {
 public:
  explicit TIOParams(TImBitmap* owner = nullptr);
  // Parameters of an I/O object: `ownerBitmap` tells which bitmap is attached to it right now.
  TIOParams(TImageIO* owner, TImBitmap* (*ownerBitmap)(const TImageIO*));
  ~TIOParams();
  TIOParams(const TIOParams&) = delete;
  TIOParams& operator=(const TIOParams&) = delete;

  TImBitmap* Owner() const { return owner_; }
  TImageIO* OwnerIO() const { return ownerIO_; }

  // Copies every field, list, profile and thumbnail of `source`; the owner stays. The per-format
  // page indexes all take the source's TIFF page index.
  void Assign(const TIOParams& source);
  // Every field to its default, all metadata emptied, Width/Height from the owner's bitmap.
  void SetDefaultParams();

  // Bits of ResetInfo.
  static constexpr int kResetAnnotations = 1;
  static constexpr int kResetDicom = 2;
  static constexpr int kResetExif = 4;
  static constexpr int kResetInputProfile = 8;
  static constexpr int kResetIptc = 16;
  static constexpr int kResetJpegMarkers = 32;
  static constexpr int kResetXmp = 64;
  static constexpr int kResetTexts = 128;
  static constexpr int kResetAll = 255;
  // Clears the metadata selected by `what` (0 means all). JPEG markers (32) keep the ICC profile
  // chunks (APP2 "ICC_PROFILE") unless the input profile (8) is cleared too; EXIF (4) also drops
  // the EXIF APP1 marker; texts (128) are emptied, the PostScript title goes back to "No Title".
  void ResetInfo(int what = 0);

  // ---- general fields --------------------------------------------------------------------------
  QV_IOPARAMS_GENERAL(QV_IOPARAMS_DECLARE)

  // Page to read, or position to insert at on writing. Setting it sets the per-format indexes
  // (TIFF, GIF, DCX, icon, cursor, DICOM, system codecs) too.
  int PageIndex() const { return pageIndex_; }
  void SetPageIndex(int index);
  // Pages or frames of the file read.
  int ImageCount() const { return imageCount_; }
  void SetImageCount(int count) { imageCount_ = count; }

  // Resolution in dots per inch. Setting it sets the EXIF resolution too.
  int DpiX() const { return dpiX_; }
  int DpiY() const { return dpiY_; }
  void SetDpiX(int dpi);
  void SetDpiY(int dpi);
  void SetDpi(int dpi) {
    SetDpiX(dpi);
    SetDpiY(dpi);
  }
  // EXIF resolution (tags 282, 283). Setting it sets DpiX/DpiY to its truncated value.
  double ExifXResolution() const { return exifXResolution_; }
  double ExifYResolution() const { return exifYResolution_; }
  void SetExifXResolution(double value);
  void SetExifYResolution(double value);

  // ---- metadata --------------------------------------------------------------------------------
  // Structured metadata by key; "XMP" holds the XMP packet while one is set.
  std::map<std::string, std::string> Dict;
  std::vector<TImJpegMarker> JpegMarkers;
  QV_IOPARAMS_EXIF(QV_IOPARAMS_DECLARE)
  // The EXIF thumbnail, or nullptr.
  std::unique_ptr<TImBitmap> ExifThumbnail;
  QV_IOPARAMS_IPTC(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_ANNOTATIONS(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_DICOM(QV_IOPARAMS_DECLARE)
  const std::string& Xmp() const { return xmp_; }
  // Also stores the packet under "XMP" in Dict; an empty text removes that key.
  void SetXmp(const std::string& xmp);
  // Colour profiles: the one read from the file (empty when none), the one to convert to, and
  // sRGB.
  TImICC InputICCProfile;
  TImICC OutputICCProfile;
  TImICC DefaultICCProfile;

  // ---- per-format groups -----------------------------------------------------------------------
  QV_IOPARAMS_TIFF(QV_IOPARAMS_DECLARE)
  TImTiffLzwDecodeProc TiffLzwDecoder = TImGlobalSettings::Instance().TiffLzwDecoder;
  TImTiffLzwEncodeProc TiffLzwEncoder = TImGlobalSettings::Instance().TiffLzwEncoder;
  QV_IOPARAMS_GIF(QV_IOPARAMS_DECLARE)
  TImGifLzwDecodeProc GifLzwDecoder = TImGlobalSettings::Instance().GifLzwDecoder;
  TImGifLzwEncodeProc GifLzwEncoder = TImGlobalSettings::Instance().GifLzwEncoder;
  QV_IOPARAMS_JPEG(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_J2000(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_BMP(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_ICON(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_PCX(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_PNG(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_TGA(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_PS(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_PDF(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_PSD(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_PXM(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_OTHER(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_WEBP(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_HEIF(QV_IOPARAMS_DECLARE)
  QV_IOPARAMS_JXL(QV_IOPARAMS_DECLARE)

  // ---- paper -----------------------------------------------------------------------------------
  // PostScript page from a paper code; "Auto" (12) and unknown codes leave it unchanged.
  void SetPsPaper(int code);
  // PDF page from a paper code; a 0 × 0 entry or unknown code leaves it unchanged.
  void SetPdfPaper(int code);

  // Prepares a reduced-size preview load of `width` × `height` (prefer speed: embedded thumbnails
  // where they are large enough). Either side below 1 restores the global defaults. Returns true
  // when the target fits within the global thumbnail limit.
  bool SetPreviewSettings(int width, int height, bool preferSpeed);

  // ---- parameter streams -----------------------------------------------------------------------
  // Writes every field to a stream of our own format. Loading anything else (an image file, say)
  // raises EImException "Invalid TIOParams stream. You cannot use TIOParams.LoadFromStream or
  // LoadFromFile to load parameters from image files."
  void SaveToStream(std::ostream& out) const;
  void LoadFromStream(std::istream& in);
  // File variants; failing to create or open the file raises EImException.
  void SaveToFile(const std::string& fileName) const;
  void LoadFromFile(const std::string& fileName);

 private:
  template <class V>
  void VisitFields(V& visitor);
  void ResetGroups();
  int OwnerWidthOrHeight(bool height) const;

  TImBitmap* owner_ = nullptr;
  TImageIO* ownerIO_ = nullptr;
  TImBitmap* (*ownerBitmap_)(const TImageIO*) = nullptr;

  int pageIndex_ = 0;
  int imageCount_ = 0;
  int dpiX_ = 0;
  int dpiY_ = 0;
  double exifXResolution_ = 0;
  double exifYResolution_ = 0;
  std::string xmp_;
};

#undef QV_IOPARAMS_DECLARE
