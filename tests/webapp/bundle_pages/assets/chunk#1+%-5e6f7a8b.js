const t="hash plus percent";export{t};
