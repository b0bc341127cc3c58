// The functions the module imports from the worker (web/site/worker.js
// gives them), declared for the linker: the module is built without
// Emscripten's JavaScript, and these stay imports of its "env".
mergeInto(LibraryManager.library, {
  tavo_input: function (position, into, count) {},
  tavo_output: function (bytes, count) {},
});
