// The audioop functions beside the G.711 and rate ones, compiled into the g711 extension.
#ifndef G711_PYTHON_AUDIOOP_H_
#define G711_PYTHON_AUDIOOP_H_

#include <Python.h>

// Adds to module (g711._g711) a dict, _audioop, of the functions by name, made for module
// name "g711.audioop"; g711/audioop.py takes them from there. Returns -1 with an
// exception set on failure.
int AddAudioopFunctions(PyObject *module);

// An int argument as audioop converts it: OverflowError outside C's int.
bool AsInt(PyObject *object, int *value);

// g711.error of that module instance (borrowed), which the functions raise.
PyObject *AudioopError(PyObject *module);

#endif  // G711_PYTHON_AUDIOOP_H_
