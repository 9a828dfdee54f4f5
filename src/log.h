// Every line the library logs goes through here, under one tag. Each macro is a void
// expression, so no caller can come to depend on liblog's return value.
#pragma once

#include <android/log.h>

#define FPA_LOG_TAG "FingerprintAnalysis"
#define FPA_LOGD(...) ((void)__android_log_print(ANDROID_LOG_DEBUG, FPA_LOG_TAG, __VA_ARGS__))
#define FPA_LOGW(...) ((void)__android_log_print(ANDROID_LOG_WARN, FPA_LOG_TAG, __VA_ARGS__))
#define FPA_LOGE(...) ((void)__android_log_print(ANDROID_LOG_ERROR, FPA_LOG_TAG, __VA_ARGS__))
