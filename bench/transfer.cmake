# DIMSE sends and retrieves against DCMTK's tools and Orthanc, started by the peer fixture of the test support
# (QV_BUILD_TESTS).
if(TARGET qv_network AND TARGET qv_test_peers)
  qv_add_benchmark(send SOURCES ${CMAKE_CURRENT_LIST_DIR}/SendBench.cpp
    LIBS qv_bench_support qv_network qv_settings qv_foundation qv_test_peers qv::dcmnet qv::dcmdata qv::oflog Qt6::Core)
  qv_add_benchmark(retrieve SOURCES ${CMAKE_CURRENT_LIST_DIR}/RetrieveBench.cpp
    LIBS qv_bench_support qv_network qv_settings qv_foundation qv_test_peers qv::dcmnet qv::dcmdata qv::oflog Qt6::Core)
endif()
