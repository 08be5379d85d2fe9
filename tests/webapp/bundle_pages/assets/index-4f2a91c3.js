import{t as e}from"./with space-0c9d3e11.js";import{t as n}from"./Über-7b1e0d2a.js";
document.getElementById("app").textContent=e+" "+n;
window.entry={spaced:e,accented:n};
//# sourceMappingURL=index-4f2a91c3.js.map
