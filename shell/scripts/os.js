// Operating-system values for the page's OS-information module (window host).
// The host calls this function with the values.
(function (values) {
  'use strict';
  Object.defineProperty(window, '__TELVANE_OS__', {
    value: Object.freeze(Object.assign({}, values)),
    enumerable: true,
  });
})
