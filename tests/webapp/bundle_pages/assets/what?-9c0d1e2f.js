const t="question";export{t};
