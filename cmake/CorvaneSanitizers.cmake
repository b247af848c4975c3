# CORVANE_SANITIZE builds every target of this project with sanitizers:
#   address,undefined   memory errors, leaks and undefined behaviour (the test lane)
#   thread              data races (scripts/test-tsan)
# The libraries we link come prebuilt and stay uninstrumented; the suppression files in
# tests/sanitizers/ say which of their reports are ignored and why.
set(CORVANE_SANITIZE "" CACHE STRING "Sanitizers to build with: address,undefined or thread (empty: none)")

if(CORVANE_SANITIZE)
  string(REPLACE "," ";" _sanitizers "${CORVANE_SANITIZE}")
  foreach(_s ${_sanitizers})
    if(NOT _s MATCHES "^(address|undefined|thread|leak)$")
      message(FATAL_ERROR "CORVANE_SANITIZE: unknown sanitizer '${_s}'")
    endif()
  endforeach()
  if("thread" IN_LIST _sanitizers AND "address" IN_LIST _sanitizers)
    message(FATAL_ERROR "CORVANE_SANITIZE: thread and address can't be combined")
  endif()
  # -O1 after the build type's own level: quicker to build, and reports that keep their frames.
  set(_flags "-fsanitize=${CORVANE_SANITIZE}" -O1 -fno-omit-frame-pointer -g1)
  if("undefined" IN_LIST _sanitizers)
    # Undefined behaviour fails the test instead of printing and going on.
    list(APPEND _flags -fno-sanitize-recover=undefined)
  endif()
  if("thread" IN_LIST _sanitizers)
    # ThreadSanitizer does not model stand-alone fences, which Asio puts around handlers
    # beside its locks; the plain blocks keep the locks, which it does model.
    add_compile_definitions(ASIO_DISABLE_FENCED_BLOCK)
    list(APPEND _flags -Wno-tsan)
  endif()
  # GCC 12 with sanitizer instrumentation at -O1 reports uninitialized values inside the
  # standard library (std::regex, an empty std::optional of a shared_ptr) and the AVX-512
  # intrinsics' own headers (their "undefined" vectors), and mismatched new and delete on
  # Asio's coroutine frames: quiet here, kept in the plain build (where warnings are errors).
  list(APPEND _flags -Wno-maybe-uninitialized -Wno-uninitialized -Wno-mismatched-new-delete)
  add_compile_options(${_flags})
  add_link_options("-fsanitize=${CORVANE_SANITIZE}")
endif()
