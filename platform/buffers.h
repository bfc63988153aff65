// Three large statically placed work buffers, one user at a time each.
#pragma once

#include <cstddef>
#include <cstdint>

constexpr size_t kBuffer1Size = 3'145'728;
constexpr size_t kBuffer2Size = 3'145'728;
constexpr size_t kBuffer3Size = 1'572'864;

extern uint8_t* const gpbuffer1;
extern uint8_t* const gpbuffer2;
extern uint8_t* const gpbuffer3;

// Creates the three mutexes; once, before any thread runs.
void InitBuffers();
// Wait for the buffer; null when its mutex cannot be taken.
uint8_t* GetBuffer1();
uint8_t* GetBuffer2();
uint8_t* GetBuffer3();
// 1 when released, 0 when the caller could not release it.
int PutBuffer1();
int PutBuffer2();
int PutBuffer3();
