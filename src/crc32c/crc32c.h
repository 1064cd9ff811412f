// The CRC-32C engine: one contract, interchangeable routines, and the
// once-per-process choice between them.
#ifndef TAMVORN_CRC32C_H
#define TAMVORN_CRC32C_H

#include <stdint.h>

#include "platform/processor.h"

namespace tamvorn {

// Reflected Castagnoli polynomial.
constexpr uint32_t CRC32CPolynomial = 0x82F63B78u;

// A routine takes the value returned for the bytes before this range (0 to
// start), feeds `length` bytes at `data` and returns the value for the next
// call. The register is inverted on entry and exit, so results chain.
using CRCRoutine = uint32_t (*)(uint32_t crc, const uint8_t *data, uint32_t length);

// One single-bit step of the reflected register.
constexpr uint32_t StepCRCBit(uint32_t reg) { return (reg >> 1) ^ ((reg & 1u) ? CRC32CPolynomial : 0u); }

// Table-driven routine: runs on any processor once BuildSliceTables has run.
uint32_t CRC32CSliced(uint32_t crc, const uint8_t *data, uint32_t length);
void BuildSliceTables();
extern uint32_t SliceTables[12][256];

// Three streams joined through tables that advance a register over a fixed
// run of zero bytes; filled by BuildShiftTables.
void BuildShiftTables();
using ShiftTableSet = uint32_t[4][256];
extern ShiftTableSet LongShiftTables;  // advances the register over 8,192 zero bytes
extern ShiftTableSet ShortShiftTables; // advances the register over 256 zero bytes
uint32_t ShiftCRC(const ShiftTableSet &tables, uint32_t reg);

#if defined(__i386__) || defined(__x86_64__)
// Routine built on the SSE4.2 CRC32 instruction's 1- and 4-byte forms, the
// only ones 32-bit x86 has. Needs BuildShiftTables to have run.
uint32_t CRC32CHardware(uint32_t crc, const uint8_t *data, uint32_t length);
#endif

#if defined(__x86_64__)
// The 8-byte CRC32 form in three streams joined by carry-less
// multiplication (SSE4.2 and PCLMULQDQ); reads no table.
uint32_t CRC32CStreams(uint32_t crc, const uint8_t *data, uint32_t length);
#endif

#if defined(__i386__)
// Folds 16-byte blocks with PCLMULQDQ while three streams of CRC32 steps
// hash the rest of each block beside it (SSE4.2 and PCLMULQDQ); reads no
// table.
uint32_t CRC32CFolded128(uint32_t crc, const uint8_t *data, uint32_t length);
#endif

#if defined(__i386__) || defined(__x86_64__)
// Folds 64-byte blocks with VPCLMULQDQ in AVX-512 registers while streams
// of CRC32 steps (six on x86-64, three on 32-bit x86) hash the rest of each
// block beside it, and
// finishes with the CRC32 instruction; reads no table.
uint32_t CRC32CFolded(uint32_t crc, const uint8_t *data, uint32_t length);
// The same with VPCLMULQDQ in AVX2 registers.
uint32_t CRC32CFolded256(uint32_t crc, const uint8_t *data, uint32_t length);
#endif

#if defined(__aarch64__)
// The ARMv8 CRC32C instructions in three streams joined through the shift
// tables. Needs BuildShiftTables to have run.
uint32_t CRC32CArmHardware(uint32_t crc, const uint8_t *data, uint32_t length);
// The same streams joined by PMULL carry-less multiplication; reads no table.
uint32_t CRC32CArmStreams(uint32_t crc, const uint8_t *data, uint32_t length);
#endif

using platform::ProcessorFeatures;

// Builds what the routine for the processor needs and returns that routine,
// the fastest that the features allow. The slice tables are built on every
// processor, before the processor is asked. Pure apart from filling the
// tables, so a test can drive every branch with an answer of its own.
template <typename ProcessorQuery> CRCRoutine PrepareCRCRoutine(ProcessorQuery queryProcessor) {
  BuildSliceTables();
  const ProcessorFeatures features = queryProcessor();
#if defined(__i386__) || defined(__x86_64__)
  if (features.crc32 && features.carryless && features.carryless512)
    return CRC32CFolded;
  if (features.crc32 && features.carryless && features.carryless256)
    return CRC32CFolded256;
#endif
#if defined(__x86_64__)
  if (features.crc32 && features.carryless)
    return CRC32CStreams;
#elif defined(__i386__)
  if (features.crc32 && features.carryless)
    return CRC32CFolded128;
#elif defined(__aarch64__)
  if (features.crc32 && features.carryless)
    return CRC32CArmStreams;
#endif
#if defined(__i386__) || defined(__x86_64__) || defined(__aarch64__)
  if (!features.crc32)
    return CRC32CSliced;
  BuildShiftTables();
#if defined(__aarch64__)
  return CRC32CArmHardware;
#else
  return CRC32CHardware;
#endif
#else
  return CRC32CSliced;
#endif
}

// The routine in use in this process, chosen on first call; never null.
CRCRoutine SelectCRCRoutine();

// The routine chosen so far, or null before the first selection.
CRCRoutine ActiveCRCRoutineForInspection();

} // namespace tamvorn

#endif
