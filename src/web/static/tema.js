// Theme: dark unless the user chose light on this machine. Loaded in <head> so that the page is
// painted in the chosen theme from the start.
(function () {
  var CHAVE = "brv_tema";
  var raiz = document.documentElement;
  function ler() {
    try { return localStorage.getItem(CHAVE) === "claro" ? "claro" : "escuro"; } catch (e) { return "escuro"; }
  }
  function aplicar(tema) { raiz.setAttribute("data-tema", tema); }
  aplicar(ler());
  document.addEventListener("DOMContentLoaded", function () {
    var botao = document.getElementById("alternar-tema");
    if (!botao) return;
    botao.addEventListener("click", function () {
      var novo = raiz.getAttribute("data-tema") === "claro" ? "escuro" : "claro";
      aplicar(novo);
      try { localStorage.setItem(CHAVE, novo); } catch (e) { /* private mode: theme lasts the page */ }
    });
  });
})();
