// Operating-system values for the page's OS-information module (window host).
(() => {})();
