/*
 * Explicit instantiation compiles CReverseBuffer's float version in this file.
 */
#include "dsp/CReverseBuffer.h"

template class CReverseBuffer<float>;
