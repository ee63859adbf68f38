// Bridge bootstrap, injected before any page script (window host).
(() => {})();
