const t="with space";export{t};
