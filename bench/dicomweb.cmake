# The peer fixture that starts Orthanc comes with the test support (QV_BUILD_TESTS).
if(TARGET qv_network AND TARGET qv_test_peers)
  qv_add_benchmark(dicomweb SOURCES ${CMAKE_CURRENT_LIST_DIR}/DicomWebBench.cpp
    LIBS qv_bench_support qv_network qv_settings qv_foundation qv_test_peers qv::dcmdata qv::oflog Qt6::Core)
endif()
