// The worker's reader (web/site/worker.js starts it): reads the slices of
// the chosen file that the worker asks for, in a thread of its own, and
// hands each one over whole (transferred, not copied), so that the file's
// next bytes arrive while the module expands the ones before.
'use strict';
const reader = new FileReaderSync();

onmessage = ({ data: { file, start, end, run } }) => {
  let bytes = null;
  try {
    bytes = reader.readAsArrayBuffer(file.slice(start, end));
  } catch (e) {
    // The worker reads these bytes itself when it comes to them.
  }
  postMessage({ run, start, bytes }, bytes ? [bytes] : []);
};
