# The fuzz targets: one per reader, plus content detection. Seeds are in corpus/<target>/ (made by
# make_seeds.py), dictionaries in dict/. To fuzz, with a build configured by
#   CC=clang CXX=clang++ cmake -S . -B build/fuzz -G Ninja -DQV_FUZZ=ON -DQV_BUILD_TESTS=OFF
# run for example
#   build/fuzz/fuzz/fuzz_bmp -dict=fuzz/dict/bmp.dict -max_total_time=600 WORK_DIR fuzz/corpus/fuzz_bmp
# and copy any crash file that it finds into crashes/<target>/ once it is fixed.
qv_fuzzer(fuzz_detect ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_detect.cpp LIBS qv_io)
qv_fuzzer(fuzz_bmp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_bmp.cpp LIBS qv_codecs)
qv_fuzzer(fuzz_png ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_png.cpp LIBS qv_codecs)
qv_fuzzer(fuzz_jpeg2000 ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_jpeg2000.cpp LIBS qv_codecs)
qv_fuzzer(fuzz_camera_raw ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_camera_raw.cpp LIBS qv_codecs)
qv_fuzzer(fuzz_settings ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_settings.cpp LIBS qv_core)
qv_fuzzer(fuzz_jpeg ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_jpeg.cpp LIBS qv_codecs)
qv_fuzzer(fuzz_exif ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_exif.cpp LIBS qv_codecs)
qv_fuzzer(fuzz_language ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_language.cpp LIBS qv_core)
# Writes the JPEG and EXIF seeds (not a test): make_jpeg_seeds fuzz
if(NOT QV_FUZZ)
  add_executable(make_jpeg_seeds ${CMAKE_CURRENT_SOURCE_DIR}/make_jpeg_seeds.cpp)
  target_link_libraries(make_jpeg_seeds PRIVATE qv_codecs)
  qv_warnings(make_jpeg_seeds)
endif()
qv_fuzzer(fuzz_tga ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_tga.cpp LIBS qv_codecs)
qv_fuzzer(fuzz_pxm ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_pxm.cpp LIBS qv_codecs)
qv_fuzzer(fuzz_wbmp ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_wbmp.cpp LIBS qv_codecs)
qv_fuzzer(fuzz_ico ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_ico.cpp LIBS qv_codecs)
qv_fuzzer(fuzz_psd ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_psd.cpp LIBS qv_codecs)
qv_fuzzer(fuzz_wmf ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_wmf.cpp LIBS qv_codecs)
qv_fuzzer(fuzz_emf ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_emf.cpp LIBS qv_codecs)
